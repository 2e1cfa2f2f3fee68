/* <sys/stat.h>: the C library's. Apple's struct stat names its timespec
   fields st_atimespec, st_mtimespec and st_ctimespec, where glibc says
   st_atim, st_mtim and st_ctim; the same fields under Apple's names. */
#pragma once
#include_next <sys/stat.h>
#define st_atimespec st_atim
#define st_mtimespec st_mtim
#define st_ctimespec st_ctim
