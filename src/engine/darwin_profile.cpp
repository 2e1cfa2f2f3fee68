#include "engine/darwin_profile.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "runstate/statedir.h"

namespace pravel {

namespace {

// Bound on waiting for a tool's output to close once the tool itself has
// ended (a helper it left behind may hold it).
constexpr Dur kToolOutputGrace = seconds(2);

const char* kBundle = "RustDesk.app";
const char* kConfigRel = "Library/Preferences/com.carriez.RustDesk";
// RustDesk.app's bundle identifier names its defaults domain and its saved
// windows (docs/rustdesk.md).
const char* kPrefsRel = "Library/Preferences/com.carriez.rustdesk.plist";
const char* kSavedStateRel = "Library/Saved Application State/com.carriez.rustdesk.savedState";

}  // namespace

std::string darwinExecutable(const std::string& runDir) {
  return joinPath(runDir, "app/RustDesk.app/Contents/MacOS/RustDesk");
}

PathSet darwinPaths(const std::string& runDir, const std::vector<std::string>& environ, uid_t euid,
                    const std::string& scratchBase) {
  PathSet ps;
  const std::string home = joinPath(runDir, "home");
  std::string userHome;
  bool homeSeen = false;
  for (const auto& e : environ) {
    if (startsWith(e, "HOME=")) {
      if (!homeSeen) userHome = e.substr(5);
      homeSeen = true;
      continue;
    }
    // The loader's variables would load code of someone's choosing into RustDesk.
    if (loaderVariable(e)) continue;
    ps.env.push_back(e);
  }
  ps.env.push_back("HOME=" + home);
  ps.config = joinPath(home, kConfigRel);
  ps.logs = joinPath(home, "Library/Logs/RustDesk/server");
  ps.scratch.push_back(scratchDir(scratchBase, euid));
  if (!userHome.empty()) {
    ps.guards.push_back(joinPath(userHome, kConfigRel));
    ps.appState = {joinPath(userHome, kPrefsRel), joinPath(userHome, kSavedStateRel)};
  }
  return ps;
}

CrumbShapes darwinShapes(const PathSet& ps) {
  CrumbShapes s;
  s.guardDirs = ps.guards;
  s.appState = ps.appState;
  s.scratchDirs = ps.scratch;
  return s;
}

std::pair<std::string, Error> unpackImage(const Context& ctx, const Tools& tools, const Timings& timings,
                                          const std::string& runDir, const std::string& image) {
  const std::string mnt = joinPath(runDir, "mnt");
  const std::string app = joinPath(runDir, "app");
  if (auto e = mkPrivate(mnt)) return {"", e};

  ProcSpec attach;
  attach.path = tools.hdiutil;
  attach.args = {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mnt, image};
  RunResult ar = runCapture(ctx, attach, kToolOutputGrace);
  if (!ar.exitedZero()) {
    return {"", toolError("hdiutil attach", ar.err ? ar.err : Error::make("exit status"), ar.output)};
  }

  struct Detacher {
    const Tools& tools;
    const Timings& timings;
    const std::string& mnt;
    ~Detacher() { detach(tools, timings, mnt); }
  } detacher{tools, timings, mnt};

  if (auto e = mkPrivate(app)) return {"", e};

  ProcSpec ditto;
  ditto.path = tools.ditto;
  ditto.args = {joinPath(mnt, kBundle), joinPath(app, kBundle)};
  RunResult dr = runCapture(ctx, ditto, kToolOutputGrace);
  if (!dr.exitedZero()) {
    return {"", toolError("ditto", dr.err ? dr.err : Error::make("exit status"), dr.output)};
  }

  const std::string exe = darwinExecutable(runDir);
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return {"", posixError("stat", exe, errno)};
  return {exe, Error()};
}

void detach(const Tools& tools, const Timings& timings, const std::string& mountPoint) {
  for (bool force : {false, true}) {
    ProcSpec job;
    job.path = tools.hdiutil;
    job.args = force ? std::vector<std::string>{"detach", "-force", mountPoint}
                      : std::vector<std::string>{"detach", mountPoint};
    // A fresh limit per try, detached from every caller: detaching must work
    // after the session's context has been cancelled.
    auto [ctx, cancel] = Context::withTimeout(Context::background(), timings.detachTry);
    RunResult r = runCapture(ctx, job, kToolOutputGrace);
    cancel();
    if (r.exitedZero()) return;
  }
}

}  // namespace pravel
