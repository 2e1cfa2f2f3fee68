#include "runstate/file_guard.h"

#include <errno.h>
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

Error restoreFileGuard(const Guard& g) {
  if (!g.existed || !g.keep.empty()) return Error();
  struct stat info {};
  if (auto e = lstatPath(g.backup, &info)) return e;
  if (S_ISLNK(info.st_mode)) {
    auto [want, err] = linkTarget(g.backup);
    if (err) return err;
    auto [have, herr] = linkTarget(g.dir);
    if (!herr && have == want) return Error();
    if (auto e = makeParent(g.dir)) return e;
    return placeLink(want, g.dir);
  }
  if (same(g.backup, g.dir, info)) return Error();
  struct stat live {};
  // A directory planted where the file was goes first; copyFile replaces the rest.
  if (!lstatPath(g.dir, &live) && S_ISDIR(live.st_mode)) {
    if (auto e = removeAll(g.dir)) return e;
  }
  return copyFile(g.backup, g.dir, info);
}

}  // namespace pravel
