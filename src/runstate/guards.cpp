#include "runstate/guards.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "base/fs.h"
#include "platform/os.h"
#include "runstate/errors.h"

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

}  // namespace

namespace {

// How one copy runs: `ctx` (may be null) is looked at before each chunk and
// before the flush, and ends the copy with its reason; `flush` syncs the copy.
struct CopyRun {
  const Context* ctx = nullptr;
  bool flush = true;
};

Error copyOpen(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
               const struct stat& info, const std::string& shownSrc, const std::string& shownDst, CopyRun how) {
  // Not blocking: a pipe swapped in for the file must not hang the open.
  int in = ::openat(srcDir, srcName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return posixError("open", shownSrc, errno);
  Fd src(in);
  struct stat sst {};
  if (::fstat(in, &sst) != 0) return posixError("stat", shownSrc, errno);
  if (!S_ISREG(sst.st_mode)) return posixError("open", shownSrc, EINVAL);
  // Unlinking first means a link planted at the name is replaced, never written through.
  (void)::unlinkat(dstDir, dstName.c_str(), 0);
  int out = ::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return posixError("open", shownDst, errno);
  Error err;
  char buf[65536];
  for (;;) {
    if (how.ctx && how.ctx->ended()) {
      err = how.ctx->err();
      break;
    }
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = posixError("read", shownSrc, errno);
      break;
    }
    if (n == 0) break;
    if ((err = writeAll(out, buf, static_cast<size_t>(n), shownDst))) break;
  }
  // Mode and times go through the descriptor: the name may have been replaced.
  if (!err && ::fchmod(out, info.st_mode & 0777) != 0) err = posixError("chmod", shownDst, errno);
  if (!err) {
    struct timespec times[2] = {platform::modTime(info), platform::modTime(info)};
    if (::futimens(out, times) != 0) err = posixError("chtimes", shownDst, errno);
  }
  // Flushed: a backup, or a restored file about to replace the live one, must
  // survive a power loss that comes before RustDesk's or the rename's writes.
  if (!err && how.flush && platform::fullSync(out) != 0) err = posixError("fsync", shownDst, errno);
  if (::close(out) != 0 && !err) err = posixError("close", shownDst, errno);
  return err;
}

Error copyPath(const std::string& src, const std::string& dst, const struct stat& info, CopyRun how) {
  if (auto e = mkdirAll(dirName(dst), 0700)) return e;
  // The parents are the callers' trusted starting points; the names in them
  // are never followed.
  auto [sdir, serr] = openParent(src);
  if (serr) return serr;
  auto [ddir, derr] = openParent(dst);
  if (derr) return derr;
  return copyOpen(sdir.get(), baseName(src), ddir.get(), baseName(dst), info, src, dst, how);
}

}  // namespace

Error copyFileAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
                 const struct stat& info, const std::string& shownSrc, const std::string& shownDst) {
  return copyOpen(srcDir, srcName, dstDir, dstName, info, shownSrc, shownDst, CopyRun{});
}

Error copyFile(const std::string& src, const std::string& dst, const struct stat& info) {
  return copyPath(src, dst, info, CopyRun{});
}

Error copyScratchFile(const Context& ctx, const std::string& src, const std::string& dst, const struct stat& info) {
  return copyPath(src, dst, info, CopyRun{&ctx, false});
}

Error finishDir(int fd, mode_t mode, const std::string& shown) {
  if (::fchmod(fd, mode & 0777) != 0) return posixError("chmod", shown, errno);
  if (platform::fullSync(fd) != 0) return posixError("fsync", shown, errno);
  return Error();
}

std::pair<Fd, Error> reopenParent(int fd, const struct stat& want, const std::string& shown) {
  Fd up(::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!up.valid()) return {Fd(), posixError("open", shown, errno)};
  struct stat st {};
  if (::fstat(up.get(), &st) != 0) return {Fd(), posixError("stat", shown, errno)};
  if (st.st_dev != want.st_dev || st.st_ino != want.st_ino) return {Fd(), posixError("open", shown, ESTALE)};
  return {std::move(up), Error()};
}

namespace {

// One snapshot's running state: the bytes copied so far and what stays in place.
struct Snapshot {
  uint64_t total = 0;
  std::vector<std::string>* keep = nullptr;
  uid_t me = ::geteuid();
};

// One directory being copied: where it is shown, its place below the guarded
// root, the identities of the original and of the copy, its mode (given to the
// copy once its contents are in), and the names still to copy.
struct CopyLevel {
  std::string from, to, rel;
  struct stat src {}, dst {};
  std::vector<std::string> names;
  size_t next = 0;
};

// Copies the contents of the open directory `srcTop` into the open directory
// `dstTop`, entries in lexical order, each directory before its contents; a
// directory copy gets its original permission bits once its contents are in.
// However deep the tree, the walk holds one descriptor of each side besides
// the two given: it descends by opening a child and closing its parent, and
// climbs back through "..", checked against the identity seen on the way down.
Error copyTree(int srcTop, int dstTop, const std::string& shownSrc, const std::string& shownDst, Snapshot& s) {
  std::vector<CopyLevel> path(1);
  path[0].from = shownSrc;
  path[0].to = shownDst;
  if (::fstat(srcTop, &path[0].src) != 0) return posixError("stat", shownSrc, errno);
  if (::fstat(dstTop, &path[0].dst) != 0) return posixError("stat", shownDst, errno);
  auto [topNames, topErr] = listDirAt(srcTop, shownSrc);
  if (topErr) return topErr;
  path[0].names = std::move(topNames);
  Fd src, dst;  // the current level's, below the top
  auto srcFd = [&] { return path.size() == 1 ? srcTop : src.get(); };
  auto dstFd = [&] { return path.size() == 1 ? dstTop : dst.get(); };
  for (;;) {
    CopyLevel& l = path.back();
    if (l.next == l.names.size()) {
      if (path.size() == 1) return Error();
      if (auto e = finishDir(dst.get(), l.src.st_mode, l.to)) return e;
      const CopyLevel& up = path[path.size() - 2];
      Fd srcUp, dstUp;
      if (path.size() > 2) {
        Error e;
        std::tie(srcUp, e) = reopenParent(src.get(), up.src, up.from);
        if (e) return e;
        std::tie(dstUp, e) = reopenParent(dst.get(), up.dst, up.to);
        if (e) return e;
      }
      path.pop_back();
      src = std::move(srcUp);
      dst = std::move(dstUp);
      continue;
    }
    const std::string n = l.names[l.next++];
    const std::string from = joinPath(l.from, n), to = joinPath(l.to, n);
    const std::string r = l.rel.empty() ? n : l.rel + "/" + n;
    struct stat st {};
    if (::fstatat(srcFd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return posixError("lstat", from, errno);
    if (S_ISDIR(st.st_mode) && st.st_uid == s.me) {
      if (::mkdirat(dstFd(), n.c_str(), 0700) != 0) return posixError("mkdir", to, errno);
      auto [sraw, serr] = openDirAt(srcFd(), n, from);
      if (serr) return serr;
      Fd sub(sraw);
      CopyLevel next;
      if (::fstat(sub.get(), &next.src) != 0) return posixError("stat", from, errno);
      // Replaced between the look and the open: not the directory examined.
      if (next.src.st_dev != st.st_dev || next.src.st_ino != st.st_ino) return posixError("open", from, ESTALE);
      auto [draw, derr] = openDirAt(dstFd(), n, to);
      if (derr) return derr;
      Fd copy(draw);
      if (::fstat(copy.get(), &next.dst) != 0) return posixError("stat", to, errno);
      auto [names, listErr] = listDirAt(sub.get(), from);
      if (listErr) return listErr;
      next.from = from;
      next.to = to;
      next.rel = r;
      next.names = std::move(names);
      path.push_back(std::move(next));
      src = std::move(sub);
      dst = std::move(copy);
    } else if (S_ISREG(st.st_mode)) {
      s.total += static_cast<uint64_t>(st.st_size);
      if (s.total > kGuardBackupLimit) return Error::make("configurazione esistente troppo grande per il backup");
      if (auto e = copyFileAt(srcFd(), n, dstFd(), n, st, from, to)) return e;
    } else if (S_ISLNK(st.st_mode)) {
      // Copied as a link: its target is text, never followed.
      auto [target, lerr] = readLinkAt(srcFd(), n, from);
      if (lerr) return lerr;
      if (::symlinkat(target.c_str(), dstFd(), n.c_str()) != 0) return posixError("symlink", to, errno);
    } else {
      // Pipes, sockets, devices and directories of another owner cannot be
      // copied; remembered so that the restore leaves them where they are.
      s.keep->push_back(r);
    }
  }
}

}  // namespace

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
  auto [sraw, serr] = openDirAt(AT_FDCWD, root, root);
  if (serr) return {g, serr};
  Fd src(sraw);
  struct stat rootSt {};
  if (::fstat(src.get(), &rootSt) != 0) return {g, posixError("stat", root, errno)};
  g.dev = static_cast<uint64_t>(rootSt.st_dev);
  g.ino = static_cast<uint64_t>(rootSt.st_ino);
  if (auto e = mkdirAll(backup, 0700)) return {g, e};
  auto [draw, derr] = openDirAt(AT_FDCWD, backup, backup);
  if (derr) return {g, derr};
  Fd dst(draw);
  Snapshot s;
  s.keep = &g.keep;
  if (auto e = copyTree(src.get(), dst.get(), root, cleanPath(backup), s)) return {g, e};
  if (auto e = finishDir(dst.get(), rootSt.st_mode, backup)) return {g, e};
  // The directory that holds the backup's name is flushed too.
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
