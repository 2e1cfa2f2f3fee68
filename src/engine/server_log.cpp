#include "engine/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "base/fd.h"
#include "base/fs.h"

namespace pravel {

namespace {

constexpr std::string_view kMediatorError = "rendezvous mediator error: ";
constexpr std::string_view kCauses[] = {
    "Signature mismatch in key exchange",
    "Handshake failed: invalid public key from rendezvous server",
};

// The last kServerLogTail bytes of the regular file `name` in `dirfd`.
std::string tailOf(int dirfd, const std::string& name) {
  Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  const off_t from = st.st_size > static_cast<off_t>(kServerLogTail) ? st.st_size - kServerLogTail : 0;
  std::string out(static_cast<size_t>(st.st_size - from), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, from + static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

bool namesCause(std::string_view text) {
  for (size_t at = text.find(kMediatorError); at != std::string_view::npos; at = text.find(kMediatorError, at + 1)) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    for (std::string_view cause : kCauses)
      if (line.find(cause) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool keyRefusedInLog(const std::string& dir) {
  auto [raw, err] = openDirAt(AT_FDCWD, dir, dir);
  if (raw < 0) return false;
  Fd d(raw);
  auto [names, lerr] = listDirAt(d.get(), dir);
  (void)lerr;  // the names read before a failure still count
  size_t tried = 0;
  for (const std::string& name : names) {
    if (tried++ == kServerLogFiles) break;
    if (namesCause(tailOf(d.get(), name))) return true;
  }
  return false;
}

}  // namespace pravel
