#include "base/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace pravel {

const Error ErrNotExist = Error::sentinel("file does not exist");

Error posixError(std::string_view op, std::string_view path, int errnum) {
  std::string t(op);
  if (!path.empty()) {
    t += " ";
    t += path;
  }
  t += ": ";
  t += strerror(errnum);
  return Error::withText(std::move(t), errnum == ENOENT ? ErrNotExist : Error());
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    auto seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(seg);
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += "/";
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += "/";
  s += b;
  return cleanPath(s);
}

std::string dirName(std::string_view p) {
  auto c = cleanPath(p);
  auto k = c.rfind('/');
  if (k == std::string::npos) return ".";
  if (k == 0) return "/";
  return c.substr(0, k);
}

std::string baseName(std::string_view p) {
  auto c = cleanPath(p);
  auto k = c.rfind('/');
  if (k == std::string::npos || c == "/") return c;
  return c.substr(k + 1);
}

Error lstatPath(const std::string& path, struct stat* st) {
  if (::lstat(path.c_str(), st) != 0) return posixError("lstat", path, errno);
  return Error();
}

std::pair<std::string, Error> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", posixError("open", path, errno)};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return {"", posixError("read", path, e)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {std::move(out), Error()};
}

Error writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return posixError("open", path, errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return posixError("write", path, e);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return posixError("close", path, errno);
  return Error();
}

Error renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return posixError("rename", from + " " + to, errno);
  return Error();
}

Error replaceFile(const std::string& tmp, const std::string& path, std::string_view data, mode_t mode) {
  if (auto e = writeFile(tmp, data, mode)) return e;
  return renamePath(tmp, path);
}

Error removePath(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Error();
  int e = errno;
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(path.c_str()) == 0) return Error();
    e = errno;
  }
  return posixError("remove", path, e);
}

std::pair<std::vector<std::string>, Error> listDir(const std::string& dir) {
  std::vector<std::string> names;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {names, posixError("open", dir, errno)};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return {names, posixError("opendir", dir, e)};
  }
  Error err;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0) err = posixError("readdir", dir, errno);
      break;
    }
    std::string n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return {names, err};
}

namespace {

WalkStep walkInner(const std::string& path, const struct stat& st,
                   const std::function<WalkStep(const std::string&, const struct stat&, const Error&)>& fn,
                   Error* stopErr) {
  WalkStep step = fn(path, st, Error());
  if (step == WalkStep::Stop) return step;
  if (!S_ISDIR(st.st_mode) || step == WalkStep::SkipDir) return WalkStep::Continue;
  auto [names, lerr] = listDir(path);
  if (lerr) {
    struct stat zero {};
    if (fn(path, zero, lerr) == WalkStep::Stop) {
      *stopErr = lerr;
      return WalkStep::Stop;
    }
  }
  for (const auto& n : names) {
    std::string child = joinPath(path, n);
    struct stat cst {};
    if (auto e = lstatPath(child, &cst)) {
      struct stat zero {};
      if (fn(child, zero, e) == WalkStep::Stop) {
        *stopErr = e;
        return WalkStep::Stop;
      }
      continue;
    }
    if (walkInner(child, cst, fn, stopErr) == WalkStep::Stop) return WalkStep::Stop;
  }
  return WalkStep::Continue;
}

}  // namespace

Error walk(const std::string& root,
           const std::function<WalkStep(const std::string&, const struct stat&, const Error&)>& fn) {
  struct stat st {};
  if (auto e = lstatPath(root, &st)) {
    struct stat zero {};
    fn(root, zero, e);
    return e;
  }
  Error stopErr;
  walkInner(root, st, fn, &stopErr);
  return stopErr;
}

Error mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return posixError("mkdir", path, ENOTDIR);
  }
  std::string parent = dirName(path);
  if (parent != path) {
    if (auto e = mkdirAll(parent, mode)) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return posixError("mkdir", path, errno);
  return Error();
}

Error removeAll(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return posixError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    // Make sure we may list and unlink inside (a run may have left 0500 dirs).
    if ((st.st_mode & 0700) != 0700) ::chmod(path.c_str(), (st.st_mode & 07777) | 0700);
    auto [names, lerr] = listDir(path);
    Error first = lerr;
    for (const auto& n : names) {
      auto e = removeAll(joinPath(path, n));
      if (e && !first) first = e;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
      int e = errno;
      return first ? first : posixError("remove", path, e);
    }
    return Error();
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return posixError("remove", path, errno);
  return Error();
}

}  // namespace pravel
