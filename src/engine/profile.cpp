#include "engine/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/strings.h"
#include "engine/darwin_profile.h"
#include "engine/linux_profile.h"
#include "engine/presence.h"
#include "platform/os.h"

extern char** environ;

namespace pravel {

namespace {

std::vector<std::string> processEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

class DarwinProfile final : public PlatformProfile {
 public:
  explicit DarwinProfile(ProfileSettings s) : s_(std::move(s)) {}

  PathSet paths(const std::string& runDir) const override {
    return darwinPaths(runDir, s_.environ ? *s_.environ : processEnvironment(), ::geteuid(), s_.scratchBase);
  }

  std::pair<std::string, Error> unpack(const Context& ctx, const std::string& runDir,
                                       const std::string& image) const override {
    auto [limited, cancel] = Context::withTimeout(ctx, s_.timings.unpackTool);
    auto r = unpackImage(limited, s_.tools, s_.timings, runDir, image);
    cancel();
    return r;
  }

  void releaseLeftovers(const std::string& runDir) const override {
    const std::string mnt = joinPath(runDir, "mnt");
    struct stat st {};
    if (::stat(joinPath(mnt, "RustDesk.app").c_str(), &st) == 0) detach(s_.tools, s_.timings, mnt);
  }

  CrumbShapes shapes() const override { return darwinShapes(paths("/")); }
  Seen systemServiceRuns(const Context&) const override { return Seen::No; }
  bool keptAliveByAgent() const override { return AgentInstalled(s_.launchAgentsDir); }

 private:
  const ProfileSettings s_;
};

class LinuxProfile final : public PlatformProfile {
 public:
  explicit LinuxProfile(ProfileSettings s) : s_(std::move(s)) {}

  PathSet paths(const std::string& runDir) const override {
    return linuxPaths(runDir, s_.environ ? *s_.environ : processEnvironment(), ::geteuid(), s_.scratchBase,
                      s_.passwdHome ? *s_.passwdHome : passwdHome());
  }

  std::pair<std::string, Error> unpack(const Context& ctx, const std::string& runDir,
                                       const std::string& image) const override {
    auto [limited, cancel] = Context::withTimeout(ctx, s_.timings.unpackTool);
    auto r = unpackAppImage(limited, runDir, image);
    cancel();
    return r;
  }

  // An extracted AppImage is plain files: nothing is ever left attached.
  void releaseLeftovers(const std::string&) const override {}

  CrumbShapes shapes() const override {
    return linuxShapes(paths("/"), firstValue(s_.environ ? *s_.environ : processEnvironment(), "HOME"));
  }
  Seen systemServiceRuns(const Context& ctx) const override {
    return SystemServiceRunning(ctx, s_.tools, s_.timings, platform::processInfoDir());
  }
  bool keptAliveByAgent() const override { return false; }

 private:
  const ProfileSettings s_;
};

}  // namespace

std::string scratchDir(const std::string& scratchBase, uid_t euid) {
  return joinPath(scratchBase, "RustDesk-" + std::to_string(euid));
}

std::shared_ptr<const PlatformProfile> profileFor(const std::string& platformKey, const ProfileSettings& s) {
  if (startsWith(platformKey, "darwin/")) return std::make_shared<DarwinProfile>(s);
  if (startsWith(platformKey, "linux/")) return std::make_shared<LinuxProfile>(s);
  return nullptr;
}

}  // namespace pravel
