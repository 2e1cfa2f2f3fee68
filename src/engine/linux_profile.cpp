#include "engine/linux_profile.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "runstate/guards.h"

namespace pravel {

namespace {

// Bound on waiting for the extraction's output to close once it has ended.
constexpr Dur kToolOutputGrace = seconds(2);

const char* kImageCopy = "rustdesk.AppImage";
const char* kExtracted = "squashfs-root";
const char* kConfigName = "rustdesk";
const char* kAutostartName = "autostart/rustdesk.desktop";

// Variables whose first value is read and which RustDesk gets with values of
// its own (HOME, XDG_CONFIG_HOME), or not at all (an AppImage's own).
bool dropped(const std::string& entry) {
  if (loaderVariable(entry)) return true;
  for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "APPDIR=", "APPIMAGE=", "ARGV0=", "OWD="}) {
    if (startsWith(entry, name)) return true;
  }
  return false;
}

}  // namespace

std::string linuxExecutable(const std::string& runDir) { return joinPath(runDir, "squashfs-root/AppRun"); }

PathSet linuxPaths(const std::string& runDir, const std::vector<std::string>& environ, uid_t euid,
                   const std::string& scratchBase, const std::string& passwdHome) {
  PathSet ps;
  const std::string home = joinPath(runDir, "home");
  const std::string xdg = joinPath(home, ".config");
  std::string userHome, userXdg;
  bool homeSeen = false, xdgSeen = false;
  for (const auto& e : environ) {
    if (startsWith(e, "HOME=") && !homeSeen) {
      userHome = e.substr(5);
      homeSeen = true;
    } else if (startsWith(e, "XDG_CONFIG_HOME=") && !xdgSeen) {
      userXdg = e.substr(16);
      xdgSeen = true;
    }
    if (!dropped(e)) ps.env.push_back(e);
  }
  ps.env.push_back("HOME=" + home);
  ps.env.push_back("XDG_CONFIG_HOME=" + xdg);
  ps.config = joinPath(xdg, "rustdesk");
  ps.logs = joinPath(home, ".local/share/logs/RustDesk/server");
  ps.scratch.push_back(scratchDir(scratchBase, euid));
  // RustDesk itself ignores a relative XDG_CONFIG_HOME and falls back to HOME.
  if (startsWith(userXdg, "/")) {
    ps.guards.push_back(joinPath(userXdg, kConfigName));
  } else if (!userHome.empty()) {
    ps.guards.push_back(joinPath(joinPath(userHome, ".config"), kConfigName));
  }
  if (startsWith(passwdHome, "/")) ps.guardFiles.push_back(joinPath(joinPath(passwdHome, ".config"), kAutostartName));
  return ps;
}

CrumbShapes linuxShapes(const PathSet& ps, const std::string& home) {
  CrumbShapes s;
  s.guardDirs = ps.guards;
  if (startsWith(home, "/")) {
    s.guardDirs.push_back(cleanPath(joinPath(joinPath(home, ".config"), kConfigName)));
    s.configHome = cleanPath(home);
    s.configName = kConfigName;
  }
  s.guardFiles = ps.guardFiles;
  s.scratchDirs = ps.scratch;
  return s;
}

std::string firstValue(const std::vector<std::string>& environ, const std::string& name) {
  for (const auto& e : environ) {
    if (startsWith(e, name + "=")) return e.substr(name.size() + 1);
  }
  return "";
}

std::string passwdHome() {
  // getpwuid_r: the engine runs on several threads.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  return found && found->pw_dir ? found->pw_dir : "";
}

std::pair<std::string, Error> unpackAppImage(const Context& ctx, const std::string& runDir,
                                             const std::string& image) {
  const std::string copy = joinPath(runDir, kImageCopy);
  struct stat info {};
  if (::stat(image.c_str(), &info) != 0) return {"", posixError("stat", image, errno)};
  // The image stays where the download put it: the caller deletes that one.
  struct Remover {
    const std::string& path;
    ~Remover() { (void)removePath(path); }
  } remover{copy};
  // The copy is private and executable whatever the download's mode was. It
  // is not flushed: it lives in the run directory, which recovery removes
  // whole after a crash, and it gives up when the context ends.
  info.st_mode = S_IFREG | 0700;
  if (auto e = copyScratchFile(ctx, image, copy, info)) return {"", e};
  // An extraction cut short leaves a partial tree, which is not mixed with a new one.
  if (auto e = removeAll(joinPath(runDir, kExtracted))) return {"", e};

  ProcSpec extract;
  extract.path = copy;
  extract.args = {"--appimage-extract"};
  extract.dir = runDir;
  RunResult r = runCapture(ctx, extract, kToolOutputGrace);
  if (!r.exitedZero()) {
    return {"", toolError("appimage-extract", r.err ? r.err : Error::make("exit status"), r.output)};
  }

  const std::string exe = linuxExecutable(runDir);
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return {"", posixError("stat", exe, errno)};
  return {exe, Error()};
}

}  // namespace pravel
