/* Force-included into every file of the macOS-surface check
   (scripts/mac-surface.sh), which reads the sources with clang, libc++ and
   glibc with its GNU extensions switched off. Never part of a build.

   Two kinds of declaration live here, and nothing else:
   1. What libc++ 14's own headers call from the C library that glibc declares
      only with _GNU_SOURCE. On a Mac these come from Apple's libc; here they
      are hidden, so libc++ would not compile at all.
   2. Interfaces macOS has that glibc likewise hides without _GNU_SOURCE, with
      the signature from Apple's headers.
   A name added here must be one macOS really declares: this file decides
   what the check accepts. */
#pragma once

#include <locale.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1. Called by libc++ 14 (<__mutex_base>, <locale>, <__bsd_locale_fallbacks.h>). */
int pthread_cond_clockwait(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
long long strtoll_l(const char*, char**, int, locale_t);
unsigned long long strtoull_l(const char*, char**, int, locale_t);
float strtof_l(const char*, char**, locale_t);
double strtod_l(const char*, char**, locale_t);
long double strtold_l(const char*, char**, locale_t);
int vasprintf(char**, const char*, va_list);

/* 2. In macOS's <spawn.h> since macOS 10.15. */
int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t*, const char*);

#ifdef __cplusplus
}
#endif
