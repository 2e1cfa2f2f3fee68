// A hostile process for the tests: swaps two names in a directory over and
// over with renameat2(RENAME_EXCHANGE), so that whoever walks the directory
// finds a directory one moment and a symbolic link the next.
//
//   flipper <dir> <name-a> <name-b> <seconds> [<ready-file>]
//
// Writes <ready-file> (when given) once it swaps, and stops after <seconds>
// or as soon as either name is gone for good. Linux only, like the suite that
// uses it. Exit status 0, or 2 on bad arguments.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: flipper <dir> <a> <b> <seconds> [<ready-file>]\n");
    return 2;
  }
  int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 2;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[4]));
  bool told = argc < 6;
  int misses = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (syscall(SYS_renameat2, dir, argv[2], dir, argv[3], RENAME_EXCHANGE) == 0) {
      misses = 0;
      if (!told) {
        int fd = open(argv[5], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        told = true;
      }
    } else if (++misses > 100000) {
      break;  // one of the names is gone: nothing left to swap
    }
  }
  return 0;
}
