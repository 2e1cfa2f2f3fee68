// The macOS profile: RustDesk comes as a disk image holding RustDesk.app,
// which is attached read-only at "<run dir>/mnt", copied to "<run dir>/app"
// with ditto and detached again; RustDesk keeps its files in
// "$HOME/Library/Preferences/com.carriez.RustDesk" and its IPC directory in
// "/tmp/RustDesk-<effective uid>".
//
// The parts are exposed for tests; the engine uses them through
// PlatformProfile (profile.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timings.h"
#include "base/tools.h"
#include "engine/profile.h"

namespace pravel {

// "<run dir>/app/RustDesk.app/Contents/MacOS/RustDesk".
std::string darwinExecutable(const std::string& runDir);

// The path set for `runDir`, from the program's environment `environ`
// ("NAME=value" entries): `env` is `environ` in order without every entry that
// begins with "HOME=", then "HOME=<run dir>/home"; `guards` holds the user's
// RustDesk directory under the first HOME value, and `appState` RustDesk.app's
// "Library/Preferences/com.carriez.rustdesk.plist" and "Library/Saved
// Application State/com.carriez.rustdesk.savedState" under it, none when HOME
// is missing or empty (the program's own HOME is the user's real home: only
// RustDesk's children get the private one); `scratch` is
// "<scratchBase>/RustDesk-<euid>"; `kill` is empty.
PathSet darwinPaths(const std::string& runDir, const std::vector<std::string>& environ, uid_t euid,
                    const std::string& scratchBase);

// What macOS breadcrumbs may name: exactly the guards, the application state
// and the scratch directories of the path set `ps` the profile derives now
// ("$HOME/Library/Preferences/com.carriez.RustDesk", the two entries of
// `appState`, "<scratchBase>/RustDesk-<euid>").
CrumbShapes darwinShapes(const PathSet& ps);

// Attaches `image` at "<run dir>/mnt" (hdiutil attach -nobrowse -readonly
// -noautoopen -mountpoint), copies "mnt/RustDesk.app" to "app/RustDesk.app"
// with ditto, checks the executable exists and returns its path. Both tools are
// bound to `ctx`. Once the attach has succeeded the image is detached on every
// way out. Failures: the file system's error for "mnt" and "app" (made
// private), "hdiutil attach: <err> (<output>)", "ditto: <err> (<output>)", the
// status error for a missing executable.
[[nodiscard]] std::pair<std::string, Error> unpackImage(const Context& ctx, const Tools& tools,
                                                        const Timings& timings, const std::string& runDir,
                                                        const std::string& image);

// Tries "hdiutil detach <mnt>", and only when that fails "hdiutil detach -force
// <mnt>"; each try is limited to timings.detachTry on its own, whatever any
// caller's context does. Output is discarded; nothing is reported.
void detach(const Tools& tools, const Timings& timings, const std::string& mountPoint);

}  // namespace pravel
