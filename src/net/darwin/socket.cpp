#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/module_parts.h"

namespace pravel::netmod {

// macOS has no SOCK_CLOEXEC: the socket is marked right after it is made. A
// child started by another thread in between still does not inherit it, since
// every child this program starts is spawned with POSIX_SPAWN_CLOEXEC_DEFAULT
// (platform/darwin/spawn.cpp). A socket that cannot be marked is not used.
int cloexecSocket(int family, int type, int protocol) {
  int fd = socket(family, type, protocol);
  if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace pravel::netmod
