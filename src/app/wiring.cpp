#include "app/wiring.h"

#include <cstdlib>

#include "app/host.h"
#include "app/linux_host.h"
#include "base/context.h"
#include "base/strings.h"
#include "engine/errors.h"
#include "engine/platform_teardown.h"
#include "engine/relay_proxy.h"
#include "net/loader.h"
#include "platform/permissions.h"
#include "runstate/recover.h"

namespace pravel {

EngineSettings engineSettingsFor(const Config& cfg) {
  EngineSettings s;
  s.artifacts = cfg.artifacts;
  s.platformKey = cfg.platformKey;
  s.tools = cfg.tools;
  s.timings = cfg.timings;
  s.net = [] { return netModule(); };
  s.scratchBase = cfg.ipcBase;
  s.downloadCAFile = cfg.downloadCAFile;
  if (!cfg.downloadResolve.empty()) s.downloadResolve.push_back(cfg.downloadResolve);
  return s;
}

Teardown teardownFor(const Config& cfg) {
  // The profile the engines use: recovery checks a breadcrumb's paths against
  // its shapes, and a scratch base of its own would take every breadcrumb of
  // this configuration for a planted one (and sweep its backups).
  return platformTeardown(cfg.tools, cfg.timings, profileFor(cfg.platformKey, engineSettingsFor(cfg)));
}

std::string standingNotice(const std::string& platformKey, bool textMode, bool macPermissions,
                           const char* sessionType, const char* waylandDisplay) {
  if (startsWith(platformKey, "linux/") && waylandSession(sessionType, waylandDisplay)) return "wayland";
  if (startsWith(platformKey, "darwin/") && textMode && macPermissions) return "terminal_permissions";
  return "";
}

Controller::Wiring controllerWiring(const Config& cfg, const std::string& root, std::shared_ptr<API> client,
                                    bool textMode) {
  Controller::Wiring w;
  w.API = std::move(client);
  EngineSettings settings = engineSettingsFor(cfg);
  // RustDesk goes out through the proxy that carried the Console's answers.
  settings.consoleProxy = [api = w.API] { return api->proxyInUse(); };
  w.NewEngine = [root, settings]() -> std::shared_ptr<EngineAPI> { return Engine::New(root, settings); };
  w.Host = hostInfo(cfg.tools, cfg.version, cfg.platformKey, cfg.timings.factTool);
  // The controller asks before a request is filed, when no run and so no
  // context exists: the listings are bound by their own limit alone.
  // A proxy variable whose credentials RustDesk's options file could not
  // carry is refused first: it is known now, before anything is filed.
  w.Busy = [settings, url = cfg.consoleURL] {
    if (environmentProxyUsable(url, [](const char* n) { return std::getenv(n); })) return ErrProxyCredentials.text();
    return RustDeskRefusal(Context::background(), settings);
  };
  ArtifactTable artifacts = cfg.artifacts;
  std::string key = cfg.platformKey;
  w.Supported = [artifacts, key] { return Supported(artifacts, key); };
  w.timings = cfg.timings;
  // The instance holds the state directory's lock for its whole life, which
  // recovery needs; no run is alive when the controller asks.
  Teardown td = teardownFor(cfg);
  w.Leftovers = [td, root] { return finishLeftovers(td, root); };
  // Said before the request is filed: what the user must allow, and where.
  w.Notice = standingNotice(key, textMode, pravel_permSupported() != 0, std::getenv("XDG_SESSION_TYPE"),
                            std::getenv("WAYLAND_DISPLAY"));
  return w;
}

}  // namespace pravel
