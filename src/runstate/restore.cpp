#include "runstate/restore.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/fs.h"
#include "base/strings.h"
#include "platform/os.h"
#include "runstate/guards.h"

namespace pravel {

namespace {

// Reads up to `n` bytes, retrying short reads; returns the count or -1.
ssize_t readFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The file's path relative to `base`, which it lies under.
std::string relativeTo(const std::string& base, const std::string& path) {
  if (path == base) return ".";
  return path.substr(base == "/" ? 1 : base.size() + 1);
}

// Puts the backup's file `src` back at `target` in one step: a copy is
// written beside it under a name recovery recognises (kRestoreTmpPrefix),
// flushed, and renamed over the live entry, whose directory is then flushed.
// A failure leaves either the live file or the restored one at `target`,
// never a partial one; a copy left behind is removed by the next restore,
// since the backup has no entry of that name.
Error putBack(const std::string& src, const std::string& target, const struct stat& info);

// One file of the backup back in place unless the live one is already the same.
// A directory where the file belongs is removed first.
Error restoreFile(const std::string& src, const std::string& target, const struct stat& info) {
  if (same(src, target, info)) return Error();
  struct stat tst {};
  if (::lstat(target.c_str(), &tst) == 0 && S_ISDIR(tst.st_mode)) {
    if (auto e = removeAll(target)) return e;
  }
  return putBack(src, target, info);
}

Error putBack(const std::string& src, const std::string& target, const struct stat& info) {
  const std::string parent = dirName(target);
  const std::string tmp = joinPath(parent, kRestoreTmpPrefix + baseName(target));
  if (auto e = copyFile(src, tmp, info)) return e;
  if (auto e = renamePath(tmp, target)) {
    (void)::unlink(tmp.c_str());
    return e;
  }
  return syncPath(parent);
}

}  // namespace

bool same(const std::string& src, const std::string& dst, const struct stat& info) {
  struct stat st {};
  if (::lstat(dst.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode != info.st_mode || st.st_size != info.st_size) return false;
  const struct timespec mine = platform::modTime(st), theirs = platform::modTime(info);
  if (mine.tv_sec != theirs.tv_sec || mine.tv_nsec != theirs.tv_nsec) return false;
  int a = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (a < 0) return false;
  int b = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (b < 0) {
    ::close(a);
    return false;
  }
  bool equal = true;
  char ba[65536], bb[65536];
  for (;;) {
    ssize_t na = readFull(a, ba, sizeof ba);
    ssize_t nb = readFull(b, bb, sizeof bb);
    if (na < 0 || nb < 0 || na != nb || std::char_traits<char>::compare(ba, bb, static_cast<size_t>(na)) != 0) {
      equal = false;
      break;
    }
    if (na == 0) break;
  }
  ::close(a);
  ::close(b);
  return equal;
}


Error restoreGuard(const std::string& dirIn, const std::string& backupIn, bool existed,
                   const std::vector<std::string>& keep) {
  const std::string dir = cleanPath(dirIn);
  const std::string backup = cleanPath(backupIn);
  if (!existed) return removeAll(dir);

  std::set<std::string> kept;
  for (const auto& k : keep) kept.insert(cleanPath(k));
  // Nothing is written through a link at the top (a guarded link is restored
  // at its resolved target), and nothing is reported restored that was not.
  struct stat rootSt {};
  if (::lstat(dir.c_str(), &rootSt) == 0 && S_ISLNK(rootSt.st_mode))
    return posixError("restore", dir, ELOOP);

  // Without its backup nothing can be told apart or put back: nothing is touched.
  struct stat backupSt {};
  if (auto e = lstatPath(backup, &backupSt)) return e;
  if (!S_ISDIR(backupSt.st_mode)) return posixError("restore", backup, ENOTDIR);

  // What the run added: live entries with no counterpart in the backup. An
  // entry that cannot be listed or examined fails the restore: passing over it
  // would report the directory restored when it is not.
  std::vector<std::string> added;
  Error listErr = walk(dir, [&](const std::string& path, const struct stat& st, const Error& err) {
    if (err) return WalkStep::Stop;
    if (path == dir) return WalkStep::Continue;
    std::string rel = relativeTo(dir, path);
    struct stat bst {};
    Error missing = lstatPath(joinPath(backup, rel), &bst);
    if (!missing || !missing.is(ErrNotExist)) return WalkStep::Continue;
    // Links, pipes and sockets that were there before could not be backed up;
    // they are the user's, unless the run has put a file or directory there.
    bool irregular = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (irregular && kept.count(rel)) return WalkStep::Continue;
    added.push_back(path);
    return S_ISDIR(st.st_mode) ? WalkStep::SkipDir : WalkStep::Continue;
  });
  // A guarded directory that is gone has nothing to list: all of it comes back.
  if (listErr && !listErr.is(ErrNotExist)) return listErr;
  for (const auto& p : added) {
    if (auto e = removeAll(p)) return e;
  }

  // What the run changed or deleted comes back from the backup, the file that
  // carries the relay last: until it is back, the relay still shows that the
  // directory is not the user's again.
  const std::string relayFile = joinPath(backup, kRelayFile);
  struct stat relaySt {};
  bool relayBacked = false;
  Error stepErr;
  Error walkErr = walk(backup, [&](const std::string& path, const struct stat& st, const Error& err) {
    if (err) return WalkStep::Stop;
    std::string target = joinPath(dir, relativeTo(backup, path));
    struct stat tst {};
    bool present = ::lstat(target.c_str(), &tst) == 0;
    if (S_ISDIR(st.st_mode)) {
      if (present && S_ISDIR(tst.st_mode)) return WalkStep::Continue;
      // A file or link where a directory belongs would make the copies below
      // fail, or follow the link out of the guarded directory.
      if (present) {
        if (auto e = removeAll(target)) {
          stepErr = e;
          return WalkStep::Stop;
        }
      }
      if (auto e = mkdirAll(target, 0700)) {
        stepErr = e;
        return WalkStep::Stop;
      }
      if (auto e = setDirMode(target, st.st_mode & 0777)) {
        stepErr = e;
        return WalkStep::Stop;
      }
      return WalkStep::Continue;
    }
    if (!S_ISREG(st.st_mode)) return WalkStep::Continue;
    if (path == relayFile) {
      relaySt = st;
      relayBacked = true;
      return WalkStep::Continue;
    }
    if (auto e = restoreFile(path, target, st)) {
      stepErr = e;
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  });
  if (stepErr) return stepErr;
  if (walkErr) return walkErr;
  if (relayBacked) return restoreFile(relayFile, joinPath(dir, kRelayFile), relaySt);
  return Error();
}

}  // namespace pravel
