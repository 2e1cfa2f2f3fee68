/* Fault injection for whole runs of the twin: a library loaded with LD_PRELOAD
 * that counts the calls of one family of file-system functions whose path lies
 * within one scope, and makes the K-th of them fail with a chosen errno.
 *
 * Configured from the environment when the library is loaded:
 *   PRAVEL_FAULT_FUNC   the family counted (see `families` below)
 *   PRAVEL_FAULT_SCOPE  fnmatch(3) pattern without FNM_PATHNAME ("*" crosses
 *                       "/") that the call's absolute path must match
 *   PRAVEL_FAULT_K      the call that fails, counted from 1; 0 or unset: count only
 *   PRAVEL_FAULT_ERRNO  EIO (default), ENOSPC or EACCES
 *   PRAVEL_FAULT_LOG    file rewritten after every counted call with
 *                       "count <n>\n", once the fault fired "failed <path>\n",
 *                       and once a counted write failed by itself (a disk
 *                       really full) "refused <errno> <path>\n" for the first
 *                       such call
 * and then removed from the environment, together with LD_PRELOAD, so that the
 * processes the twin starts (RustDesk, ps, the reaper) run unharmed.
 *
 * Paths: a path argument is taken as it is when absolute, else joined to the
 * working directory or, for the *at calls, to the directory the descriptor
 * names (/proc/self/fd); a call on a descriptor (read, write, fsync, fchmod,
 * readdir...) takes the path the descriptor names. Nothing is cleaned, which is
 * enough for a program that works with absolute paths.
 *
 * Counting is one atomic counter, so the K-th call is the same in every run as
 * long as the calls of that family within the scope come in the same order,
 * whichever thread makes them.
 *
 * Tests that link the library in (rather than preload it) arm it with
 * pravel_fault_arm and read the count with pravel_fault_count; after arming,
 * pravel_fault_slow(ms) makes every counted call sleep that long first (a slow
 * disk), whether or not it then fails. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum family {
  F_NONE, F_OPEN, F_READ, F_WRITE, F_CLOSE, F_STAT, F_MKDIR, F_UNLINK, F_RENAME,
  F_CHMOD, F_UTIMENS, F_READDIR, F_FSYNC, F_SYMLINK, F_READLINK,
};

static const struct {
  const char* name;
  enum family f;
} families[] = {
    {"open", F_OPEN},         /* open, openat, creat and their 64/fortified forms, opendir */
    {"read", F_READ},         /* read, pread */
    {"write", F_WRITE},       /* write, pwrite */
    {"close", F_CLOSE},       /* close */
    {"stat", F_STAT},         /* stat, lstat, fstat, fstatat, statx */
    {"mkdir", F_MKDIR},       /* mkdir, mkdirat */
    {"unlink", F_UNLINK},     /* unlink, unlinkat, rmdir */
    {"rename", F_RENAME},     /* rename, renameat, renameat2 */
    {"chmod", F_CHMOD},       /* chmod, fchmod, fchmodat */
    {"utimens", F_UTIMENS},   /* utimensat, futimens */
    {"readdir", F_READDIR},   /* readdir, readdir64 */
    {"fsync", F_FSYNC},       /* fsync, fdatasync */
    {"symlink", F_SYMLINK},   /* symlink, symlinkat */
    {"readlink", F_READLINK}, /* readlink, readlinkat */
};

static enum family armedFamily = F_NONE;
static char scope[4096];
static long failAt;
static int failErrno = EIO;
static int logFd = -1;
static atomic_long counted;
static atomic_long delayMs;
static atomic_int fired;
static char failedPath[4096];
static atomic_int refused;
static char refusedLine[4200];

static enum family familyNamed(const char* name) {
  for (size_t i = 0; i < sizeof families / sizeof families[0]; ++i)
    if (strcmp(families[i].name, name) == 0) return families[i].f;
  return F_NONE;
}

/* The path a descriptor names, through the kernel only (no call of ours). */
static int fdPath(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  if (n < 0) return -1;
  out[n] = '\0';
  return 0;
}

static int resolve(int dirfd, const char* path, char* out, size_t size) {
  if (path && path[0] == '/') {
    snprintf(out, size, "%s", path);
    return 0;
  }
  char base[4096];
  if (dirfd == AT_FDCWD) {
    if (syscall(SYS_getcwd, base, sizeof base) < 0) return -1;
  } else if (fdPath(dirfd, base, sizeof base) != 0) {
    return -1;
  }
  if (!path || !*path) snprintf(out, size, "%s", base);
  else snprintf(out, size, "%s/%s", base, path);
  return 0;
}

static void writeLog(long n) {
  if (logFd < 0) return;
  char buf[4200];
  int len = atomic_load(&fired) ? snprintf(buf, sizeof buf, "count %ld\nfailed %s\n%s", n, failedPath, refusedLine)
                                : snprintf(buf, sizeof buf, "count %ld\n%s", n, refusedLine);
  if (len < 0) return;
  if ((size_t)len >= sizeof buf) len = (int)sizeof buf - 1;
  syscall(SYS_ftruncate, logFd, 0);
  syscall(SYS_pwrite64, logFd, buf, (size_t)len, 0);
}

/* Counts the call when it belongs to the armed family and scope; true when
 * this is the call that must fail (errno is then set). */
static int hit(enum family f, int dirfd, const char* path, int byFd) {
  if (f != armedFamily) return 0;
  char full[4096];
  int r = byFd ? fdPath(dirfd, full, sizeof full) : resolve(dirfd, path, full, sizeof full);
  if (r != 0 || fnmatch(scope, full, 0) != 0) return 0;
  long n = atomic_fetch_add(&counted, 1) + 1;
  long slow = atomic_load(&delayMs);
  if (slow > 0) {
    int saved = errno;
    struct timespec pause = {slow / 1000, (slow % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    errno = saved;
  }
  int fail = failAt > 0 && n == failAt;
  if (fail) {
    snprintf(failedPath, sizeof failedPath, "%s", full);
    atomic_store(&fired, 1);
  }
  writeLog(n);
  if (fail) errno = failErrno;
  return fail;
}

/* Records the first counted write that the system itself refused. */
static void noteRefused(int fd, int err) {
  if (armedFamily != F_WRITE || atomic_exchange(&refused, 1)) return;
  char full[4096];
  if (fdPath(fd, full, sizeof full) != 0 || fnmatch(scope, full, 0) != 0) {
    atomic_store(&refused, 0);
    return;
  }
  snprintf(refusedLine, sizeof refusedLine, "refused %s %s\n", err == ENOSPC ? "ENOSPC" : "other", full);
  writeLog(atomic_load(&counted));
}

void pravel_fault_arm(const char* func, const char* pattern, long k, int err) {
  armedFamily = F_NONE;
  snprintf(scope, sizeof scope, "%s", pattern);
  failAt = k;
  failErrno = err;
  atomic_store(&counted, 0);
  atomic_store(&delayMs, 0);
  atomic_store(&fired, 0);
  atomic_store(&refused, 0);
  refusedLine[0] = '\0';
  armedFamily = familyNamed(func);
}

void pravel_fault_slow(long ms) { atomic_store(&delayMs, ms); }

long pravel_fault_count(void) { return atomic_load(&counted); }

__attribute__((constructor)) static void configure(void) {
  const char* func = getenv("PRAVEL_FAULT_FUNC");
  const char* pattern = getenv("PRAVEL_FAULT_SCOPE");
  const char* k = getenv("PRAVEL_FAULT_K");
  const char* err = getenv("PRAVEL_FAULT_ERRNO");
  const char* log = getenv("PRAVEL_FAULT_LOG");
  if (log && *log) logFd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int e = EIO;
  if (err && strcmp(err, "ENOSPC") == 0) e = ENOSPC;
  if (err && strcmp(err, "EACCES") == 0) e = EACCES;
  if (func && pattern) pravel_fault_arm(func, pattern, k ? atol(k) : 0, e);
  writeLog(0);
  unsetenv("LD_PRELOAD");
  unsetenv("PRAVEL_FAULT_FUNC");
  unsetenv("PRAVEL_FAULT_SCOPE");
  unsetenv("PRAVEL_FAULT_K");
  unsetenv("PRAVEL_FAULT_ERRNO");
  unsetenv("PRAVEL_FAULT_LOG");
}

/* The next definition of a function, looked up once. */
#define REAL(ret, name, ...)                                   \
  static ret (*real_##name)(__VA_ARGS__);                      \
  if (!real_##name) real_##name = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, #name)

static mode_t modeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

#define OPEN_AT(name)                                          \
  int name(int dirfd, const char* path, int flags, ...) {      \
    va_list ap;                                                \
    va_start(ap, flags);                                       \
    mode_t mode = modeArg(flags, ap);                          \
    va_end(ap);                                                \
    REAL(int, name, int, const char*, int, ...);               \
    if (hit(F_OPEN, dirfd, path, 0)) return -1;                \
    return real_##name(dirfd, path, flags, mode);              \
  }
#define OPEN(name)                                             \
  int name(const char* path, int flags, ...) {                 \
    va_list ap;                                                \
    va_start(ap, flags);                                       \
    mode_t mode = modeArg(flags, ap);                          \
    va_end(ap);                                                \
    REAL(int, name, const char*, int, ...);                    \
    if (hit(F_OPEN, AT_FDCWD, path, 0)) return -1;             \
    return real_##name(path, flags, mode);                     \
  }
OPEN(open)
OPEN(open64)
OPEN_AT(openat)
OPEN_AT(openat64)

int __open_2(const char* path, int flags) {
  REAL(int, __open_2, const char*, int);
  if (hit(F_OPEN, AT_FDCWD, path, 0)) return -1;
  return real___open_2(path, flags);
}
int __open64_2(const char* path, int flags) {
  REAL(int, __open64_2, const char*, int);
  if (hit(F_OPEN, AT_FDCWD, path, 0)) return -1;
  return real___open64_2(path, flags);
}
int __openat_2(int dirfd, const char* path, int flags) {
  REAL(int, __openat_2, int, const char*, int);
  if (hit(F_OPEN, dirfd, path, 0)) return -1;
  return real___openat_2(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  REAL(int, __openat64_2, int, const char*, int);
  if (hit(F_OPEN, dirfd, path, 0)) return -1;
  return real___openat64_2(dirfd, path, flags);
}
int creat(const char* path, mode_t mode) {
  REAL(int, creat, const char*, mode_t);
  if (hit(F_OPEN, AT_FDCWD, path, 0)) return -1;
  return real_creat(path, mode);
}
DIR* opendir(const char* path) {
  REAL(DIR*, opendir, const char*);
  if (hit(F_OPEN, AT_FDCWD, path, 0)) return NULL;
  return real_opendir(path);
}

ssize_t read(int fd, void* buf, size_t n) {
  REAL(ssize_t, read, int, void*, size_t);
  if (hit(F_READ, fd, NULL, 1)) return -1;
  return real_read(fd, buf, n);
}
ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
  REAL(ssize_t, pread64, int, void*, size_t, off_t);
  if (hit(F_READ, fd, NULL, 1)) return -1;
  return real_pread64(fd, buf, n, off);
}
ssize_t write(int fd, const void* buf, size_t n) {
  REAL(ssize_t, write, int, const void*, size_t);
  if (hit(F_WRITE, fd, NULL, 1)) return -1;
  ssize_t r = real_write(fd, buf, n);
  if (r < 0) {
    int e = errno;
    noteRefused(fd, e);
    errno = e;
  }
  return r;
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  REAL(ssize_t, pwrite64, int, const void*, size_t, off_t);
  if (hit(F_WRITE, fd, NULL, 1)) return -1;
  ssize_t r = real_pwrite64(fd, buf, n, off);
  if (r < 0) {
    int e = errno;
    noteRefused(fd, e);
    errno = e;
  }
  return r;
}
/* A failing close still releases the descriptor, as the kernel's does. */
int close(int fd) {
  REAL(int, close, int);
  int fail = hit(F_CLOSE, fd, NULL, 1);
  int r = real_close(fd);
  if (fail) {
    errno = failErrno;
    return -1;
  }
  return r;
}
int fsync(int fd) {
  REAL(int, fsync, int);
  if (hit(F_FSYNC, fd, NULL, 1)) return -1;
  return real_fsync(fd);
}
int fdatasync(int fd) {
  REAL(int, fdatasync, int);
  if (hit(F_FSYNC, fd, NULL, 1)) return -1;
  return real_fdatasync(fd);
}

int stat(const char* path, struct stat* st) {
  REAL(int, stat, const char*, struct stat*);
  if (hit(F_STAT, AT_FDCWD, path, 0)) return -1;
  return real_stat(path, st);
}
int stat64(const char* path, struct stat64* st) {
  REAL(int, stat64, const char*, struct stat64*);
  if (hit(F_STAT, AT_FDCWD, path, 0)) return -1;
  return real_stat64(path, st);
}
int lstat(const char* path, struct stat* st) {
  REAL(int, lstat, const char*, struct stat*);
  if (hit(F_STAT, AT_FDCWD, path, 0)) return -1;
  return real_lstat(path, st);
}
int lstat64(const char* path, struct stat64* st) {
  REAL(int, lstat64, const char*, struct stat64*);
  if (hit(F_STAT, AT_FDCWD, path, 0)) return -1;
  return real_lstat64(path, st);
}
int fstat(int fd, struct stat* st) {
  REAL(int, fstat, int, struct stat*);
  if (hit(F_STAT, fd, NULL, 1)) return -1;
  return real_fstat(fd, st);
}
int fstat64(int fd, struct stat64* st) {
  REAL(int, fstat64, int, struct stat64*);
  if (hit(F_STAT, fd, NULL, 1)) return -1;
  return real_fstat64(fd, st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  REAL(int, fstatat, int, const char*, struct stat*, int);
  if (hit(F_STAT, dirfd, path, 0)) return -1;
  return real_fstatat(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  REAL(int, fstatat64, int, const char*, struct stat64*, int);
  if (hit(F_STAT, dirfd, path, 0)) return -1;
  return real_fstatat64(dirfd, path, st, flags);
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  REAL(int, statx, int, const char*, int, unsigned, struct statx*);
  if (hit(F_STAT, dirfd, path, 0)) return -1;
  return real_statx(dirfd, path, flags, mask, st);
}

int mkdir(const char* path, mode_t mode) {
  REAL(int, mkdir, const char*, mode_t);
  if (hit(F_MKDIR, AT_FDCWD, path, 0)) return -1;
  return real_mkdir(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(int, mkdirat, int, const char*, mode_t);
  if (hit(F_MKDIR, dirfd, path, 0)) return -1;
  return real_mkdirat(dirfd, path, mode);
}
int unlink(const char* path) {
  REAL(int, unlink, const char*);
  if (hit(F_UNLINK, AT_FDCWD, path, 0)) return -1;
  return real_unlink(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  REAL(int, unlinkat, int, const char*, int);
  if (hit(F_UNLINK, dirfd, path, 0)) return -1;
  return real_unlinkat(dirfd, path, flags);
}
int rmdir(const char* path) {
  REAL(int, rmdir, const char*);
  if (hit(F_UNLINK, AT_FDCWD, path, 0)) return -1;
  return real_rmdir(path);
}
/* A rename is counted by its destination, where the change lands. */
int rename(const char* from, const char* to) {
  REAL(int, rename, const char*, const char*);
  if (hit(F_RENAME, AT_FDCWD, to, 0)) return -1;
  return real_rename(from, to);
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(int, renameat, int, const char*, int, const char*);
  if (hit(F_RENAME, tofd, to, 0)) return -1;
  return real_renameat(fromfd, from, tofd, to);
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  REAL(int, renameat2, int, const char*, int, const char*, unsigned);
  if (hit(F_RENAME, tofd, to, 0)) return -1;
  return real_renameat2(fromfd, from, tofd, to, flags);
}
int chmod(const char* path, mode_t mode) {
  REAL(int, chmod, const char*, mode_t);
  if (hit(F_CHMOD, AT_FDCWD, path, 0)) return -1;
  return real_chmod(path, mode);
}
int fchmod(int fd, mode_t mode) {
  REAL(int, fchmod, int, mode_t);
  if (hit(F_CHMOD, fd, NULL, 1)) return -1;
  return real_fchmod(fd, mode);
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  REAL(int, fchmodat, int, const char*, mode_t, int);
  if (hit(F_CHMOD, dirfd, path, 0)) return -1;
  return real_fchmodat(dirfd, path, mode, flags);
}
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  REAL(int, utimensat, int, const char*, const struct timespec*, int);
  if (hit(F_UTIMENS, dirfd, path, path == NULL)) return -1;
  return real_utimensat(dirfd, path, times, flags);
}
int futimens(int fd, const struct timespec times[2]) {
  REAL(int, futimens, int, const struct timespec*);
  if (hit(F_UTIMENS, fd, NULL, 1)) return -1;
  return real_futimens(fd, times);
}
struct dirent* readdir(DIR* d) {
  REAL(struct dirent*, readdir, DIR*);
  if (hit(F_READDIR, dirfd(d), NULL, 1)) return NULL;
  return real_readdir(d);
}
struct dirent64* readdir64(DIR* d) {
  REAL(struct dirent64*, readdir64, DIR*);
  if (hit(F_READDIR, dirfd(d), NULL, 1)) return NULL;
  return real_readdir64(d);
}
int symlink(const char* target, const char* path) {
  REAL(int, symlink, const char*, const char*);
  if (hit(F_SYMLINK, AT_FDCWD, path, 0)) return -1;
  return real_symlink(target, path);
}
int symlinkat(const char* target, int dirfd, const char* path) {
  REAL(int, symlinkat, const char*, int, const char*);
  if (hit(F_SYMLINK, dirfd, path, 0)) return -1;
  return real_symlinkat(target, dirfd, path);
}
ssize_t readlink(const char* path, char* buf, size_t size) {
  REAL(ssize_t, readlink, const char*, char*, size_t);
  if (hit(F_READLINK, AT_FDCWD, path, 0)) return -1;
  return real_readlink(path, buf, size);
}
ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t size) {
  REAL(ssize_t, readlinkat, int, const char*, char*, size_t);
  if (hit(F_READLINK, dirfd, path, 0)) return -1;
  return real_readlinkat(dirfd, path, buf, size);
}
