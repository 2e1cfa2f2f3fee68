// Facts about the operating system the program runs on. One implementation per
// system, in platform/darwin/ and platform/linux/, chosen by the build; shared
// code asks here instead of testing the system itself. Any thread.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

namespace pravel::platform {

// "darwin" or "linux": the first half of the artifact table's platform key.
const char* osName();

// The running executable's absolute path with symbolic links resolved (a
// replaced executable is named by its path, which holds the new version), or
// "" when the system cannot say.
std::string executablePath();

// The user's per-user cache directory as the system's conventions place it
// ($HOME/Library/Caches on macOS; $XDG_CACHE_HOME when absolute, else
// $HOME/.cache, on Linux), or "" when the environment names none. Reads the
// environment; creates nothing.
std::string userCacheDir();

// The last modification time of an examined file, to the nanosecond.
struct timespec modTime(const struct stat& st);

}  // namespace pravel::platform
