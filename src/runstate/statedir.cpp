#include "runstate/statedir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/entropy.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/strings.h"
#include "platform/os.h"

namespace pravel {

const Error ErrLockHeld = Error::sentinel("already_open");
const Error ErrStateDirTaken = Error::sentinel("state_dir_taken");

namespace {

std::string envOr(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// The per-user cache's state directory, or without one a name of this user's
// own in $TMPDIR or /tmp, which every user shares.
std::string stateDir() {
  std::string cache = platform::userCacheDir();
  if (!cache.empty()) return joinPath(cache, kStateDirName);
  std::string tmp = envOr("TMPDIR");
  return joinPath(tmp.empty() ? "/tmp" : tmp, std::string(kStateDirName) + "-" + std::to_string(::geteuid()));
}

}  // namespace

std::pair<std::string, Error> Root() {
  std::string dir = stateDir();
  if (auto e = mkPrivate(dir)) {
    // Someone else made the name first (their directory, or a link).
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()))
      return {dir, wrap(ErrStateDirTaken, e)};
    return {dir, e};
  }
  return canonicalPath(dir);
}

std::pair<std::string, Error> canonicalPath(const std::string& dir) {
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return {dir, posixError("realpath", dir, errno)};
  std::string out(real);
  ::free(real);
  return {out, Error()};
}

Error mkPrivate(const std::string& dir) {
  std::string clean = cleanPath(dir);
  // Create missing parents first, from the top down.
  std::string cur = clean[0] == '/' ? "" : ".";
  for (const auto& part : split(clean, '/')) {
    if (part.empty()) continue;
    cur = cur.empty() ? "/" + part : joinPath(cur, part);
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return posixError("mkdir", cur, errno);
  }
  // Decided on the opened directory, never through a final link: the mode is
  // set and the owner checked on what was opened.
  auto [raw, err] = openDirAt(AT_FDCWD, clean, clean);
  if (raw < 0) return err;
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return posixError("stat", clean, errno);
  if (st.st_uid != ::geteuid()) return posixError("owner of", clean, EPERM);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return posixError("chmod", clean, errno);
  return Error();
}

std::pair<ReleaseFn, Error> Lock(const std::string& root, Dur wait, Dur every) {
  std::string path = joinPath(root, kLockFile);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {ReleaseFn(), posixError("open", path, errno)};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    const auto now = std::chrono::steady_clock::now();
    if (err == EWOULDBLOCK && now < deadline) {
      std::this_thread::sleep_for(std::min<Dur>(std::max<Dur>(every, std::chrono::milliseconds(1)), deadline - now));
      continue;
    }
    ::close(fd);
    if (err == EWOULDBLOCK) return {ReleaseFn(), ErrLockHeld};
    return {ReleaseFn(), posixError("flock", path, err)};
  }
  auto held = std::make_shared<std::atomic<int>>(fd);
  ReleaseFn release = [held] {
    int f = held->exchange(-1);
    if (f >= 0) ::close(f);
  };
  return {release, Error()};
}

std::pair<std::string, Error> newRunDir(const std::string& root) {
  unsigned char b[8];
  if (Error err = osEntropy(b, sizeof b)) return {"", err};
  std::string dir = joinPath(root, "run-" + hexLower(b, sizeof b));
  return {dir, mkPrivate(dir)};
}

}  // namespace pravel
