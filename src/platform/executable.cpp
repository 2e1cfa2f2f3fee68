// The running executable's path, by one rule on every system; only the path
// the system reports differs (platform/<system>/os.cpp).
#include <limits.h>
#include <stdlib.h>

#include "platform/os.h"

namespace pravel::platform {

namespace {

std::string resolved(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

}  // namespace

std::string executablePathFrom(const std::string& started) {
  if (started.empty()) return "";
  if (std::string whole = resolved(started); !whole.empty()) return whole;
  // Gone since it started: where it was.
  auto slash = started.rfind('/');
  if (slash == std::string::npos || slash + 1 == started.size()) return "";
  std::string dir = resolved(slash == 0 ? "/" : started.substr(0, slash));
  if (dir.empty()) return "";
  return (dir == "/" ? "" : dir) + "/" + started.substr(slash + 1);
}

std::string executablePath() { return executablePathFrom(startedExecutablePath()); }

}  // namespace pravel::platform
