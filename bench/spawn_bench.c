/* Start-to-exit time and peak resident memory of a program, measured from a
 * small C process so that neither the measuring process's own start-up nor
 * its memory is counted: a child's peak resident memory as the kernel reports
 * it is at least its parent's at the moment of the spawn.
 *
 *   spawn_bench <runs> <program> [args...]
 * Runs the program <runs> times with standard input, output and error on
 * /dev/null and prints "<median ms> <median peak RSS kB> <last exit status>". */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static int cmpDouble(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "uso: %s <esecuzioni> <programma> [argomenti...]\n", argv[0]);
    return 2;
  }
  int runs = atoi(argv[1]);
  if (runs < 1 || runs > 10000) {
    fprintf(stderr, "esecuzioni fuori intervallo: %s\n", argv[1]);
    return 2;
  }
  double* ms = calloc((size_t)runs, sizeof *ms);
  double* kb = calloc((size_t)runs, sizeof *kb);
  if (!ms || !kb) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int status = 0;
  for (int i = 0; i < runs; ++i) {
    struct timespec t0, t1;
    struct rusage ru;
    pid_t pid;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    if (posix_spawn(&pid, argv[2], &fa, NULL, argv + 2, environ) != 0) {
      perror(argv[2]);
      return 1;
    }
    if (wait4(pid, &status, 0, &ru) != pid) {
      perror("wait4");
      return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    ms[i] = (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6;
    kb[i] = (double)ru.ru_maxrss;
  }
  qsort(ms, (size_t)runs, sizeof *ms, cmpDouble);
  qsort(kb, (size_t)runs, sizeof *kb, cmpDouble);
  printf("%.3f %.0f %d\n", ms[runs / 2], kb[runs / 2], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
