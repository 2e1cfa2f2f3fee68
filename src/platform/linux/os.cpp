#include "platform/os.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace pravel::platform {
namespace {

std::string envOr(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

const char* osName() { return "linux"; }

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  // A replaced executable is reported with this suffix; the path itself then
  // holds the new version.
  const std::string deleted = " (deleted)";
  if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0)
    p.resize(p.size() - deleted.size());
  return p;
}

std::string userCacheDir() {
  std::string xdg = envOr("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  std::string home = envOr("HOME");
  return home.empty() ? "" : home + "/.cache";
}

struct timespec modTime(const struct stat& st) { return st.st_mtim; }

}  // namespace pravel::platform
