// The Linux profile: RustDesk comes as an AppImage, which is copied into the
// run directory and extracted there with its own "--appimage-extract" (no FUSE
// needed) into "<run dir>/squashfs-root"; RustDesk is started through the
// extracted "AppRun", which sets up its environment and through which RustDesk
// starts its own children. RustDesk keeps its files in
// "$XDG_CONFIG_HOME/rustdesk" (when that is an absolute path, else
// "$HOME/.config/rustdesk"), its IPC directory in "/tmp/RustDesk-<effective
// uid>", and its server removes the autostart entry
// "~/.config/autostart/rustdesk.desktop" of the user's home as the password
// database names it.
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
#include "engine/profile.h"

namespace pravel {

// "<run dir>/squashfs-root/AppRun".
std::string linuxExecutable(const std::string& runDir);

// The path set for `runDir`, from the program's environment `environ`
// ("NAME=value" entries) and the user's home as the password database gives it
// (`passwdHome`, "" when unknown).
//
// `env` is `environ` in order without the entries for HOME and XDG_CONFIG_HOME
// and without APPDIR, APPIMAGE, ARGV0 and OWD (which describe this program's
// own AppImage when it runs from one: RustDesk would start its children
// through that image instead of its own), then "HOME=<run dir>/home" and
// "XDG_CONFIG_HOME=<run dir>/home/.config". `config` is
// "<run dir>/home/.config/rustdesk".
//
// `guards` holds the user's RustDesk directory: "<XDG_CONFIG_HOME>/rustdesk"
// when the first XDG_CONFIG_HOME value is an absolute path, else
// "<HOME>/.config/rustdesk" with the first HOME value, none when that is
// missing or empty. `guardFiles` holds "<passwdHome>/.config/autostart/
// rustdesk.desktop", none when `passwdHome` is empty or not absolute.
// `scratch` is "<scratchBase>/RustDesk-<euid>"; `kill` is empty (RustDesk's
// children start from the run directory too).
PathSet linuxPaths(const std::string& runDir, const std::vector<std::string>& environ, uid_t euid,
                   const std::string& scratchBase, const std::string& passwdHome);

// What Linux breadcrumbs may name, from the path set `ps` the profile derives
// now and the home it guards under (the first HOME value of the environment):
// the guards of `ps` and "<home>/.config/rustdesk", any "<X>/rustdesk" with X
// inside that home (an XDG configuration directory of the run's), the file
// guards and scratch directories of `ps`.
CrumbShapes linuxShapes(const PathSet& ps, const std::string& home);

// The first value of `name` in `environ` ("NAME=value" entries), "" when none.
std::string firstValue(const std::vector<std::string>& environ, const std::string& name);

// The effective user's home from the password database, "" when there is none.
std::string passwdHome();

// Copies `image` to "<run dir>/rustdesk.AppImage" with mode 0700 (not flushed;
// copyScratchFile), removes any "<run dir>/squashfs-root" an interrupted
// earlier try left, runs the copy with "--appimage-extract" in the run
// directory, removes the copy again on every way out, checks that the
// executable exists and returns its path. The copy and the extraction are
// bound to `ctx`: once it ends, the call returns within one chunk's copy or
// the extraction's kill, with the context's reason. Failures: the copy's
// file-system error, "appimage-extract: <err> (<output>)", the status error
// for a missing executable.
[[nodiscard]] std::pair<std::string, Error> unpackAppImage(const Context& ctx, const std::string& runDir,
                                                           const std::string& image);

}  // namespace pravel
