#include "runstate/guards.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (::close(out) != 0 && !err) err = posixError("close", dst, errno);
  if (!err && ::chmod(dst.c_str(), info.st_mode & 0777) != 0) err = posixError("chmod", dst, errno);
  if (!err) {
    struct timespec times[2] = {platform::modTime(info), platform::modTime(info)};
    if (::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) err = posixError("chtimes", dst, errno);
  }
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
  const std::string root = cleanPath(dir);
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
      if (::chmod(target.c_str(), (est.st_mode & 0777) | 0700) != 0) {
        failure = posixError("chmod", target, errno);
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
  return {g, walkErr};
}

Error checkScratch(const std::string& dir) {
  struct stat st {};
  if (auto e = lstatPath(dir, &st)) {
    if (e.is(ErrNotExist)) return Error();
    return ErrUnsafeIPCDir;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return ErrUnsafeIPCDir;
  return Error();
}

}  // namespace pravel
