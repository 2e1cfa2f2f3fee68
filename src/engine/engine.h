// One RustDesk run for one accepted help request: fetch and verify the pinned
// artifact, unpack it into a private run directory, back up the user's own
// RustDesk configuration, write RustDesk's files, launch it and learn its ID.
//
// Lifecycle (each state follows from the fields):
//   Fresh          no run directory yet
//   RunDirReady    run directory and first breadcrumb made, artifact not ready
//   Prepared       executable unpacked (`prepared_`)
//   Launched       RustDesk server started (`cmd_` set); it runs until Stop
//   Stopped        final: Prepare and Start fail with ErrStopped
// A failed download or unpack leaves RunDirReady and the next call retries in
// the same run directory; a Start that fails after the launch leaves Launched,
// so the caller always calls Stop at the end.
//
// Threads: Prepare, Start and Stop may be called from any thread; each holds
// the engine's mutex for its whole length, so Stop waits for a Prepare or Start
// in progress (end their context first to shorten it). Exited takes no lock.
// No operation writes a log; the password reaches only RustDesk's secrets file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/signal.h"
#include "base/timings.h"
#include "base/tools.h"
#include "engine/api.h"
#include "engine/artifacts.h"
#include "engine/errors.h"
#include "engine/order.h"
#include "engine/presence.h"
#include "engine/profile.h"
#include "engine/rustdesk_files.h"
#include "net/http.h"
#include "runstate/breadcrumb.h"

namespace pravel {

// Gives the network module, loading it on first use. The module must outlive
// every engine; a failure to load ends the download with that error.
using NetSource = std::function<std::pair<const NetModule*, Error>()>;

// The platform profile's settings (tools, timings, environment, IPC base, home)
// and what only the engine needs. A teardown made outside an engine (recovery,
// the reaper) passes the same settings to its profile, or it would take the
// engines' breadcrumbs for planted ones.
struct EngineSettings : ProfileSettings {
  ArtifactTable artifacts;
  std::string platformKey;  // selects the artifact row and the platform profile
  NetSource net;
  // Tests only: a CA bundle the download trusts instead of the system store,
  // and "host:port:address" pins. Empty in the product.
  std::string downloadCAFile;
  std::vector<std::string> downloadResolve;
  // The proxy the Console was last reached through ("" directly; a secret).
  // RustDesk is sent through the same one. Unset: directly.
  std::function<std::string()> consoleProxy;
};

class Engine final : public EngineAPI {
 public:
  // `root` is the state directory (absolute) where run directories and the
  // breadcrumb live.
  Engine(std::string root, EngineSettings settings);
  ~Engine() override = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static std::shared_ptr<Engine> New(std::string root, EngineSettings settings) {
    return std::make_shared<Engine>(std::move(root), std::move(settings));
  }

  // Fired once when the launched RustDesk server ends; never fired if none was
  // launched.
  Signal Exited() override { return exited_; }

  // Makes the run directory and the first breadcrumb if there is none yet, then
  // downloads, verifies and unpacks RustDesk. Success at once when already
  // prepared. Failures: ErrStopped, ErrUnsupportedPlatform, ErrDownloadFailed or
  // ErrPrepareFailed with the cause as detail, and ErrTeardownIncomplete when a
  // breadcrumb of an earlier run is still there (it is never overwritten; no
  // run directory is made).
  [[nodiscard]] Error Prepare(const Context& ctx) override EXCLUDES(mu_);

  // Prepares if needed, backs up the user's configuration, writes the full
  // breadcrumb and RustDesk's files, launches RustDesk in its own process group,
  // waits for the relay to confirm the key and returns RustDesk's ID (6 to 12
  // digits). Failures: the preparation's, "launch_failed: gia avviato" when
  // already launched, ErrRustDeskAlreadyRunning, ErrRustDeskAgentRunning or
  // ErrRustDeskUnknown (see anotherRustDesk), ErrPrepareFailed ("backup
  // config: ", "config: "), ErrUnsafeIPCDir, ErrForeignIPCDir, ErrLaunchFailed,
  // ErrRelayKeyMismatch when the relay wait runs out and RustDesk's log of the
  // run names the key's refusal (keyRefusedInLog), else ErrRelayUnreachable,
  // ErrRustDeskExited, ErrIDUnavailable, ErrPasswordNotSet, or the context's
  // reason when it ends during a wait. After a launch the process keeps running
  // whatever the result, until Stop.
  [[nodiscard]] std::pair<std::string, Error> Start(const Context& ctx, const Order& order) override EXCLUDES(mu_);

  // Marks the engine stopped (final) and undoes the run. The first call does
  // the work; later calls succeed at once. Failures wrap ErrTeardownIncomplete.
  [[nodiscard]] Error Stop() override EXCLUDES(mu_);

 private:
  [[nodiscard]] Error prepareLocked(const Context& ctx) REQUIRES(mu_);
  [[nodiscard]] Error download(const Context& ctx, const Artifact& a, const std::string& dest);
  // The "[socks]" settings for RustDesk when the Console was reached through
  // a proxy, after the proxy has let a tunnel through to both relay ports.
  [[nodiscard]] std::pair<RustDeskProxy, Error> relayProxy(const Context& ctx, const std::string& relay);
  // Whether a RustDesk this engine did not start runs: by name (OthersRunning),
  // by a live IPC socket in a scratch directory (IPCServing), or as a system
  // service (the profile's systemServiceRuns). The listings are bound to
  // `ctx`; one it cuts short answers the context's reason.
  [[nodiscard]] Error anotherRustDesk(const Context& ctx, const PathSet& ps) const;
  [[nodiscard]] Error launchLocked(const PathSet& ps) REQUIRES(mu_);
  // Waits for RustDesk's registration and asks its ID. The registration shows
  // only as a key confirmed in RustDesk's secrets file, which RustDesk writes
  // with nothing to wait on (no pipe, no event), so the file is read every
  // `relayCheck`; each pause also wakes at once when RustDesk exits or `ctx`
  // ends, and the whole wait is held to `relayWait`.
  [[nodiscard]] std::pair<std::string, Error> awaitID(const Context& ctx, const PathSet& ps) REQUIRES(mu_);

  const std::string root_;
  const EngineSettings settings_;
  // Null when this build has no preparation path for the platform key.
  const std::shared_ptr<const PlatformProfile> profile_;

  Mutex mu_;                              // held for the whole of Prepare, Start and Stop
  bool stopped_ GUARDED_BY(mu_) = false;   // set by the first Stop, never cleared
  bool prepared_ GUARDED_BY(mu_) = false;  // artifact unpacked, `exe_` known
  std::string exe_ GUARDED_BY(mu_);        // absolute path of the unpacked executable
  Breadcrumb crumb_ GUARDED_BY(mu_);       // the run record; runDir never changes once set
  Process cmd_ GUARDED_BY(mu_);            // the RustDesk server, once launched (at most once)
  const Signal exited_;      // fired when `cmd_` ends
};

// True when the artifact table has a row for the platform key and this build
// has a preparation path (a platform profile) for it.
bool Supported(const ArtifactTable& artifacts, const std::string& platformKey);

// Whether a process of this user named RustDesk, in any letter case, runs:
// RustDeskOfUser for the effective uid, bound to `ctx`. Other users'
// processes never count.
Seen OthersRunning(const Context& ctx, const Tools& tools, const Timings& timings);

// What stands in the way of a run before anything is filed, by the checks
// Start makes before its launch, which answer alike: ErrRustDeskAlreadyRunning
// when a RustDesk that no engine of this program started runs (OthersRunning,
// a live IPC socket in the platform's IPC directory, a system service where
// the platform has one), ErrRustDeskAgentRunning in its place when an
// installed RustDesk's agent would only start it again (the profile's
// keptAliveByAgent, looked for only when one runs; an installed agent whose
// server does not run refuses nothing), ErrRustDeskUnknown when a check
// cannot tell (a listing that only ran past its limit refuses nothing here:
// Start's own check, which follows, decides; docs/security.md), then
// checkScratch's ErrForeignIPCDir or ErrUnsafeIPCDir for an IPC directory
// that is there; success when nothing does. The listings are bound to `ctx`;
// one it cuts short answers the context's reason.
[[nodiscard]] Error RustDeskElsewhere(const Context& ctx, const EngineSettings& settings);

// The message code of RustDeskElsewhere's answer, "" when nothing stands in
// the way ("rustdesk_already_running", "rustdesk_agent_running",
// "rustdesk_unknown", "foreign_ipc_dir", "unsafe_ipc_dir").
std::string RustDeskRefusal(const Context& ctx, const EngineSettings& settings);

}  // namespace pravel
