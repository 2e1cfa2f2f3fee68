#include <sys/socket.h>

#include "net/module_parts.h"

namespace pravel::netmod {

// Close-on-exec from the moment the socket exists.
int cloexecSocket(int family, int type, int protocol) { return socket(family, type | SOCK_CLOEXEC, protocol); }

}  // namespace pravel::netmod
