// What differs by operating system in running RustDesk: how the downloaded
// artifact becomes an executable inside the run directory, where RustDesk keeps
// its files, and the environment it runs with. The engine itself is plain
// POSIX; it asks its profile for these facts and never spells them out.
//
// Two profiles exist: macOS ("darwin/..." platform keys), which runs anywhere
// the tools it names (hdiutil, ditto) exist, in tests stand-ins; and Linux
// ("linux/..."), whose RustDesk is an AppImage that extracts itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timings.h"
#include "base/tools.h"
#include "engine/presence.h"
#include "runstate/crumb_shape.h"

namespace pravel {

// Where RustDesk's files live for one run directory.
struct PathSet {
  // RustDesk's configuration directory under the private home; the engine
  // writes RustDesk2.toml and RustDesk.toml here.
  std::string config;
  // The user's own RustDesk configuration directories, backed up before the
  // launch and restored by teardown.
  std::vector<std::string> guards;
  // The user's own single files that RustDesk removes or rewrites outside any
  // configuration directory (on Linux the autostart entry), backed up before
  // the launch and put back by teardown whatever the run wrote.
  std::vector<std::string> guardFiles;
  // What macOS writes for RustDesk as an application in the user's own home,
  // whatever HOME RustDesk runs with: its preferences file (cfprefsd keeps an
  // application's defaults there) and its saved windows. Each, file or
  // directory, is backed up before the launch, put back bit-exact after
  // every run, and removed when it did not exist.
  std::vector<std::string> appState;
  // Further directories whose processes teardown kills besides the run directory.
  std::vector<std::string> kill;
  // Directories outside the run directory that RustDesk may create for itself.
  std::vector<std::string> scratch;
  // The environment of every RustDesk process ("NAME=value").
  std::vector<std::string> env;
  // Where RustDesk's server writes its log under the private home: its log
  // directory for that home plus the mode's name ("server").
  std::string logs;
};

// The facts of the machine a profile reads. The defaults are the process's own;
// tests give a private environment (HOME) and a private base for scratch
// directories, so that they never touch the real user's files.
struct ProfileSettings {
  Tools tools;
  Timings timings;
  // The program's environment; nullopt reads the process's at each use.
  std::optional<std::vector<std::string>> environ;
  // The directory holding RustDesk's per-user IPC directory ("/tmp").
  std::string scratchBase = "/tmp";
  // The user's home as the password database gives it; nullopt asks the
  // database at each use.
  std::optional<std::string> passwdHome;
  // Where an installed RustDesk puts its LaunchAgent (macOS).
  std::string launchAgentsDir = "/Library/LaunchAgents";
};

class PlatformProfile {
 public:
  virtual ~PlatformProfile() = default;

  // Where RustDesk's files live for `runDir`; creates nothing, cannot fail.
  virtual PathSet paths(const std::string& runDir) const = 0;

  // Turns the verified artifact at `image` into a private copy of RustDesk
  // inside `runDir` and returns the absolute path of its executable. Tools it
  // runs are bound to `ctx` (killed when it ends). Whatever it attaches it
  // releases again before returning. Failures carry the tool's name and output
  // as text; the caller wraps them. `image` is left for the caller to delete.
  [[nodiscard]] virtual std::pair<std::string, Error> unpack(const Context& ctx, const std::string& runDir,
                                                             const std::string& image) const = 0;

  // Releases what an interrupted unpack may have left attached under `runDir`
  // (on macOS: detaches "<runDir>/mnt" when "<runDir>/mnt/RustDesk.app" exists;
  // on Linux nothing is ever mounted).
  // For teardown; reports nothing; bounded by the profile's own time limits,
  // not by any caller's context.
  virtual void releaseLeftovers(const std::string& runDir) const = 0;

  // What this profile's breadcrumbs may name outside the state directory, for
  // checking one read from disk: exactly the guard paths it derives from the
  // home it guards under (HOME, and on Linux the password database's home
  // for the autostart file) and its scratch directories. A later process
  // with another HOME accepts no breadcrumb of this one's.
  virtual CrumbShapes shapes() const = 0;

  // Whether a RustDesk installed as a system service runs, which would end
  // the private server (on Linux it kills every "rustdesk --server" when it
  // starts or stops). Only the Linux profile looks (SystemServiceRunning,
  // presence.h, bound to `ctx`); the macOS profile answers No.
  virtual Seen systemServiceRuns(const Context& ctx) const = 0;

  // Whether an installed RustDesk's agent starts its server again whenever
  // it ends, so that quitting RustDesk frees nothing: on macOS its LaunchAgent
  // (AgentInstalled, presence.h, in the settings' launchAgentsDir); Linux
  // answers false.
  virtual bool keptAliveByAgent() const = 0;
};

// RustDesk's per-user IPC directory: "<scratchBase>/RustDesk-<euid>".
std::string scratchDir(const std::string& scratchBase, uid_t euid);

// The profile for a platform key ("darwin/amd64"), or null when this program
// has no preparation path for it.
std::shared_ptr<const PlatformProfile> profileFor(const std::string& platformKey, const ProfileSettings& s);

}  // namespace pravel
