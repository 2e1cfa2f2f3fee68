#include "runstate/file_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "runstate/guards.h"
#include "runstate/restore.h"

namespace pravel {

namespace {

std::pair<std::string, Error> linkTarget(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return {"", posixError("readlink", path, errno)};
  if (static_cast<size_t>(n) >= buf.size()) return {"", posixError("readlink", path, ENAMETOOLONG)};
  buf.resize(static_cast<size_t>(n));
  return {buf, Error()};
}

// Makes `path` a link to `target`, replacing whatever entry is there.
Error placeLink(const std::string& target, const std::string& path) {
  if (auto e = removeAll(path)) return e;
  if (::symlink(target.c_str(), path.c_str()) != 0) return posixError("symlink", path, errno);
  return Error();
}

Error makeParent(const std::string& path) {
  const std::string parent = dirName(path);
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0) return Error();
  // The parents of a file that existed at backup time were the user's own; a
  // removed one comes back private.
  if (auto e = makeParent(parent)) return e;
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return posixError("mkdir", parent, errno);
  return Error();
}

}  // namespace

std::pair<Guard, Error> snapshotFileGuard(const std::string& path, const std::string& backup) {
  Guard g;
  g.dir = path;
  g.backup = backup;
  g.file = true;
  struct stat st {};
  if (auto e = lstatPath(path, &st)) {
    if (e.is(ErrNotExist)) return {g, Error()};
    return {Guard(), e};
  }
  g.existed = true;
  // The directory that holds the file, as it is now: the restore writes only
  // into a directory with this identity (or one it had to make again).
  {
    auto [parent, perr] = openParent(path);
    if (perr) return {Guard(), perr};
    struct stat pst {};
    if (::fstat(parent.get(), &pst) != 0) return {Guard(), posixError("stat", dirName(path), errno)};
    g.dev = static_cast<uint64_t>(pst.st_dev);
    g.ino = static_cast<uint64_t>(pst.st_ino);
  }
  if (S_ISREG(st.st_mode)) {
    if (auto e = copyFile(path, backup, st)) return {Guard(), e};
  } else if (S_ISLNK(st.st_mode)) {
    auto [target, err] = linkTarget(path);
    if (err) return {Guard(), err};
    if (auto e = makeParent(backup)) return {Guard(), e};
    if (auto e = placeLink(target, backup)) return {Guard(), e};
  } else {
    g.keep = {""};
  }
  return {g, Error()};
}

std::pair<Guard, Error> snapshotAppState(const std::string& path, const std::string& backup) {
  struct stat st {};
  const bool dir = !lstatPath(path, &st) && S_ISDIR(st.st_mode);
  auto [g, err] = dir ? snapshotGuard(path, backup) : snapshotFileGuard(path, backup);
  if (err) return {Guard(), err};
  g.appState = true;
  if (dir) {
    g.dev = 0;
    g.ino = 0;
  }
  return {g, Error()};
}

Error restoreFileGuard(const Guard& g) {
  if (!g.existed) return g.appState ? removeAll(g.dir) : Error();
  if (!g.keep.empty()) return Error();
  struct stat info {};
  if (auto e = lstatPath(g.backup, &info)) return e;
  const std::string parentPath = dirName(g.dir), name = baseName(g.dir);
  // A directory that is gone comes back (private); one that is there must be
  // the one that held the file at the backup, or nothing is written. Every
  // step below works in that opened directory, never through its path again.
  struct stat pst {};
  bool parentThere = ::lstat(parentPath.c_str(), &pst) == 0;
  if (parentThere && g.ino != 0 && S_ISLNK(pst.st_mode)) return wrap(ErrGuardChanged, parentPath);
  if (!parentThere) {
    if (auto e = makeParent(g.dir)) return e;
  }
  auto [parent, perr] = openParent(g.dir);
  if (perr) return perr;
  if (::fstat(parent.get(), &pst) != 0) return posixError("stat", parentPath, errno);
  if (parentThere && g.ino != 0 &&
      (static_cast<uint64_t>(pst.st_ino) != g.ino || static_cast<uint64_t>(pst.st_dev) != g.dev))
    return wrap(ErrGuardChanged, parentPath);
  if (S_ISLNK(info.st_mode)) {
    auto [want, err] = linkTarget(g.backup);
    if (err) return err;
    auto [have, herr] = readLinkAt(parent.get(), name, g.dir);
    if (!herr && have == want) return Error();
    if (auto e = removeTreeAt(parent.get(), name, g.dir)) return e;
    if (::symlinkat(want.c_str(), parent.get(), name.c_str()) != 0) return posixError("symlink", g.dir, errno);
    return Error();
  }
  auto [bak, berr] = openParent(g.backup);
  if (berr) return berr;
  const std::string bakName = baseName(g.backup);
  if (sameAt(bak.get(), bakName, parent.get(), name, info)) return Error();
  struct stat live {};
  // A directory planted where the file was goes first; the copy replaces the rest.
  if (::fstatat(parent.get(), name.c_str(), &live, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(live.st_mode)) {
    if (auto e = removeTreeAt(parent.get(), name, g.dir)) return e;
  }
  return copyFileAt(bak.get(), bakName, parent.get(), name, info, g.backup, g.dir);
}

}  // namespace pravel
