// The twin: the product's start-up routine with a configuration read from the
// environment, for end-to-end tests and the demonstration. Built with the
// tests, never installed.
//
//   PRAVEL_TWIN_CONSOLE     Console base URL (default: the built-in one)
//   PRAVEL_TWIN_PLATFORM    platform key (default: the build's)
//   PRAVEL_TWIN_ARTIFACT    "URL SHA256 [ROOM]": replaces that platform's artifact
//                           row; ROOM, the bytes a preparation needs free, is 0
//                           (not checked) when left out
//   PRAVEL_TWIN_TOOLS       directory whose hdiutil, ditto, pgrep, ps, open and
//                           sw_vers replace the system tools where present
//   PRAVEL_TWIN_TIME_SCALE  factor applied to every timing (e.g. 0.05)
//   PRAVEL_TWIN_PLAN_LIFE_MS  the desktop proxy plan's life in milliseconds,
//                           after the scale
//   PRAVEL_TWIN_DOWNLOAD_CA       CA bundle the download client trusts
//   PRAVEL_TWIN_DOWNLOAD_RESOLVE  "host:port:address" pins for the download client
//   PRAVEL_TWIN_IPC_BASE    directory in place of /tmp for RustDesk's IPC
//                           directory (the stand-in RustDesk reads
//                           STANDIN_RUSTDESK_IPC_BASE for the same)
//   PRAVEL_TWIN_LIBCURL_VERSION  the libcurl version the network module is
//                           checked against the floor as (e.g. "7.64.1")
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "app/config.h"
#include "app/ending.h"
#include "app/startup.h"
#include "base/fs.h"
#include "net/loader.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void useTool(const std::string& dir, const char* name, std::string* slot) {
  std::string p = pravel::joinPath(dir, name);
  if (access(p.c_str(), X_OK) == 0) *slot = p;
}

}  // namespace

int main(int argc, char** argv) {
  pravel::Config cfg = pravel::builtinConfig();
  if (auto v = env("PRAVEL_TWIN_CONSOLE"); !v.empty()) cfg.consoleURL = v;
  if (auto v = env("PRAVEL_TWIN_PLATFORM"); !v.empty()) cfg.platformKey = v;
  if (auto v = env("PRAVEL_TWIN_ARTIFACT"); !v.empty()) {
    std::istringstream in(v);
    pravel::Artifact a;
    in >> a.url >> a.sha256 >> a.room;
    cfg.artifacts[cfg.platformKey] = a;
  }
  if (auto dir = env("PRAVEL_TWIN_TOOLS"); !dir.empty()) {
    useTool(dir, "hdiutil", &cfg.tools.hdiutil);
    useTool(dir, "ditto", &cfg.tools.ditto);
    useTool(dir, "pgrep", &cfg.tools.pgrep);
    useTool(dir, "ps", &cfg.tools.ps);
    useTool(dir, "open", &cfg.tools.open);
    useTool(dir, "sw_vers", &cfg.tools.swVers);
  }
  if (auto v = env("PRAVEL_TWIN_TIME_SCALE"); !v.empty()) {
    double f = std::strtod(v.c_str(), nullptr);
    if (f > 0) cfg.timings = cfg.timings.scaled(f);
  }
  if (auto v = env("PRAVEL_TWIN_PLAN_LIFE_MS"); !v.empty()) {
    long ms = std::strtol(v.c_str(), nullptr, 10);
    if (ms > 0) cfg.timings.desktopPlanLife = std::chrono::milliseconds(ms);
  }
  cfg.downloadCAFile = env("PRAVEL_TWIN_DOWNLOAD_CA");
  cfg.downloadResolve = env("PRAVEL_TWIN_DOWNLOAD_RESOLVE");
  if (auto v = env("PRAVEL_TWIN_IPC_BASE"); !v.empty()) cfg.ipcBase = v;
  if (auto v = env("PRAVEL_TWIN_LIBCURL_VERSION"); !v.empty()) pravel::setClaimedLibcurlVersion(v);
  pravel::endProcess(pravel::startup(cfg, argc, argv));
}
