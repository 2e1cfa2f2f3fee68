// A stand-in AppImage for tests: a shell script carrying a tar archive, which
// honours "--appimage-extract" by unpacking the archive into "squashfs-root"
// of the working directory (and prints the paths, as the real one does).
// Started any other way it refuses with status 2: the extract-and-run mode is
// never used.
//
// The standard tree holds an "AppRun" that sets APPDIR to its own directory
// and executes "usr/bin/rustdesk" (the stand-in RustDesk) with its arguments,
// and "usr/bin/standin.conf" with "LAYOUT=linux" plus the given lines.
#pragma once

#include <functional>
#include <string>

namespace pravel::test {

// The script for a tree made by `fill` in a scratch directory ("<dir>").
// `prelude`, shell lines, runs in the extracting process before it extracts.
std::string makeAppImage(const std::function<void(const std::string& tree)>& fill,
                         const std::string& prelude = "");

// The standard tree; `conf` is appended to standin.conf (lines "NAME=value\n").
std::string standinAppImage(const std::string& conf = "", const std::string& prelude = "");

}  // namespace pravel::test
