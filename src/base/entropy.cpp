#include "base/entropy.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace pravel {

Error osEntropy(unsigned char* buf, size_t n) {
  // getentropy serves at most 256 bytes a call.
  for (size_t off = 0; off < n; off += 256) {
    size_t len = n - off < 256 ? n - off : 256;
    if (getentropy(buf + off, len) != 0) return posixError("getentropy", "", errno);
  }
  return Error();
}

}  // namespace pravel
