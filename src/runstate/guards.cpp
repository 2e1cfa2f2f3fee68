#include "runstate/guards.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "engine/errors.h"
#include "platform/os.h"

namespace pravel {

namespace {

Error writeAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return posixError("write", path, errno);
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Error();
}

// Relative path of `path` below `root` ("" for the root itself); both cleaned,
// `path` produced by walking `root`.
std::string relativeTo(const std::string& root, const std::string& path) {
  if (path == root) return "";
  return path.substr(root == "/" ? 1 : root.size() + 1);
}

}  // namespace

Error copyFile(const std::string& src, const std::string& dst, const struct stat& info) {
  if (auto e = mkdirAll(dirName(dst), 0700)) return e;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return posixError("open", src, errno);
  // Unlinking first means a link planted at `dst` is replaced, never written through.
  (void)::unlink(dst.c_str());
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return posixError("open", dst, e);
  }
  Error err;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = posixError("read", src, errno);
      break;
    }
    if (n == 0) break;
    if ((err = writeAll(out, buf, static_cast<size_t>(n), dst))) break;
  }
  // Mode and times go through the descriptor: the name may have been replaced.
  if (!err && ::fchmod(out, info.st_mode & 0777) != 0) err = posixError("chmod", dst, errno);
  if (!err) {
    struct timespec times[2] = {platform::modTime(info), platform::modTime(info)};
    if (::futimens(out, times) != 0) err = posixError("chtimes", dst, errno);
  }
  // Flushed: a backup, or a restored file about to replace the live one, must
  // survive a power loss that comes before RustDesk's or the rename's writes.
  if (!err && ::fsync(out) != 0) err = posixError("fsync", dst, errno);
  if (::close(out) != 0 && !err) err = posixError("close", dst, errno);
  ::close(in);
  return err;
}

std::pair<Guard, Error> snapshotGuard(const std::string& dir, const std::string& backup) {
  Guard g;
  g.dir = dir;
  g.backup = backup;
  struct stat st {};
  if (auto e = lstatPath(dir, &st)) {
    if (e.is(ErrNotExist)) return {g, Error()};
    return {g, e};
  }
  g.existed = true;
  std::string root = cleanPath(dir);
  if (S_ISLNK(st.st_mode)) {
    // Resolved once, here: RustDesk writes through the link, so its target is
    // what needs guarding, and only a directory of the user's may be.
    char resolved[PATH_MAX];
    if (!::realpath(root.c_str(), resolved)) return {g, posixError("realpath", root, errno)};
    g.target = resolved;
    if (auto e = checkOwnDir(g.target, 0)) return {g, e};
    root = g.target;
  }
  uint64_t total = 0;
  Error failure;
  Error walkErr = walk(root, [&](const std::string& path, const struct stat& est, const Error& err) {
    if (err) {
      failure = err;
      return WalkStep::Stop;
    }
    std::string rel = relativeTo(root, path);
    std::string target = rel.empty() ? backup : joinPath(backup, rel);
    if (S_ISDIR(est.st_mode)) {
      if (auto e = mkdirAll(target, 0700)) {
        failure = e;
        return WalkStep::Stop;
      }
      if (auto e = setDirMode(target, (est.st_mode & 0777) | 0700)) {
        failure = e;
        return WalkStep::Stop;
      }
      return WalkStep::Continue;
    }
    if (!S_ISREG(est.st_mode)) {
      // Not copied; remembered so that the restore does not take it for
      // something the run added.
      g.keep.push_back(rel.empty() ? "." : rel);
      return WalkStep::Continue;
    }
    total += static_cast<uint64_t>(est.st_size);
    if (total > kGuardBackupLimit) {
      failure = Error::make("configurazione esistente troppo grande per il backup");
      return WalkStep::Stop;
    }
    if (auto e = copyFile(path, target, est)) {
      failure = e;
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  });
  if (failure) return {g, failure};
  if (walkErr) return {g, walkErr};
  // The backup's names are flushed too (its files were as they were copied),
  // and the directory that holds it.
  Error syncErr = walk(backup, [&](const std::string& path, const struct stat& est, const Error& err) {
    if (err) return WalkStep::Stop;
    if (!S_ISDIR(est.st_mode)) return WalkStep::Continue;
    if (auto e = syncPath(path)) {
      failure = e;
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  });
  if (failure) return {g, failure};
  if (syncErr) return {g, syncErr};
  return {g, syncPath(dirName(backup))};
}

Error checkScratch(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid != ::geteuid()) return ErrForeignIPCDir;
  if (checkOwnDir(dir, kScratchForbiddenBits)) return ErrUnsafeIPCDir;
  return Error();
}

std::pair<bool, Error> prepareScratch(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // Made here: still checked, since another user may have raced the name.
    if (auto e = checkScratch(dir)) return {false, e};
    return {false, Error()};
  }
  if (errno != EEXIST) return {false, ErrUnsafeIPCDir};
  if (auto e = checkScratch(dir)) return {true, e};
  return {true, Error()};
}

}  // namespace pravel
