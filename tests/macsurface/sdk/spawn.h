/* <spawn.h>: the C library's, plus Apple's flag from posix_spawnattr_setflags(3). */
#pragma once
#include_next <spawn.h>
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
