#include "engine/engine.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/timefmt.h"
#include "engine/download.h"
#include "engine/launch.h"
#include "engine/presence.h"
#include "engine/relay_proxy.h"
#include "engine/rustdesk_files.h"
#include "engine/server_log.h"
#include "runstate/file_guard.h"
#include "runstate/guards.h"
#include "runstate/statedir.h"

namespace pravel {

Engine::Engine(std::string root, EngineSettings settings)
    : root_(cleanPath(root)),
      settings_(std::move(settings)),
      profile_(profileFor(settings_.platformKey, settings_)) {}

Error Engine::Prepare(const Context& ctx) {
  MutexLock l(mu_);
  return prepareLocked(ctx);
}

namespace {

// Whether the file system holding `runDir` has `room` bytes free: ErrNoSpace
// when it has fewer, before anything is downloaded.
Error checkRoom(const std::string& runDir, uint64_t room) {
  if (room == 0) return Error();
  // A file system that cannot be asked is left to the download to find out.
  auto [free, err] = freeBytes(runDir);
  if (err || free >= room) return Error();
  constexpr uint64_t kMiB = 1u << 20;
  return wrap(ErrNoSpace, "spazio libero " + std::to_string(free / kMiB) + " MiB, ne servono " +
                              std::to_string((room + kMiB - 1) / kMiB));
}

}  // namespace

Error Engine::prepareLocked(const Context& ctx) {
  if (stopped_) return ErrStopped;
  if (prepared_) return Error();
  auto row = settings_.artifacts.find(settings_.platformKey);
  if (row == settings_.artifacts.end() || !profile_) return ErrUnsupportedPlatform;
  if (crumb_.runDir.empty()) {
    // The first write replaces "session.json": one still there belongs to an
    // earlier run whose clean-up is unfinished, and is never overwritten.
    // A state directory that cannot be examined cannot hold a run either.
    struct stat st {};
    Error e = lstatPath(joinPath(root_, kBreadcrumbFile), &st);
    if (!e) return wrap(ErrTeardownIncomplete, "sessione precedente non ancora ripulita");
    if (!e.is(ErrNotExist)) return wrap(ErrPrepareFailed, e);
    auto [dir, err] = newRunDir(root_);
    if (err) return wrap(ErrPrepareFailed, err);
    // Kept before the write: even if the write fails, this engine owns the
    // directory and a later call continues in it.
    crumb_ = Breadcrumb{};
    crumb_.runDir = dir;
    crumb_.created = wallNow();
    if (auto e = writeBreadcrumb(root_, crumb_)) return wrap(ErrPrepareFailed, e);
  }
  if (auto e = checkRoom(crumb_.runDir, row->second.room)) return e;
  const std::string image = joinPath(crumb_.runDir, "download");
  if (auto e = download(ctx, row->second, image)) {
    if (e.is(ErrDiskFull)) return wrap(ErrNoSpace, e);
    // A proxy that refuses the credentials, or a certificate without a
    // trusted root, keeps its own identity beside the download's.
    Error d = wrap(ErrDownloadFailed, e);
    for (const Error& own : {ErrProxyAuth, ErrUntrusted})
      if (e.is(own)) return Error::withText(d.text(), join({own, ErrDownloadFailed}));
    return d;
  }
  auto [exe, err] = profile_->unpack(ctx, crumb_.runDir, image);
  (void)removePath(image);
  if (err) return wrap(err.is(ErrDiskFull) ? ErrNoSpace : ErrPrepareFailed, err);
  exe_ = exe;
  prepared_ = true;
  return Error();
}

Error Engine::download(const Context& ctx, const Artifact& a, const std::string& dest) {
  if (!settings_.net) return Error::make("modulo di rete non disponibile");
  auto [net, err] = settings_.net();
  if (err) return err;
  if (!net) return Error::make("modulo di rete non disponibile");
  const DownloadOptions o{settings_.timings, settings_.downloadCAFile, settings_.downloadResolve};
  return pravel::download(ctx, *net, o, a.url, a.sha256, dest);
}

std::pair<RustDeskProxy, Error> Engine::relayProxy(const Context& ctx, const std::string& relay) {
  const std::string entry = settings_.consoleProxy ? settings_.consoleProxy() : "";
  if (entry.empty()) return {{}, Error()};
  auto [net, err] = settings_.net ? settings_.net() : std::pair<const NetModule*, Error>{nullptr, Error()};
  if (err || !net) return {{}, wrap(ErrPrepareFailed, "modulo di rete non disponibile")};
  std::shared_ptr<HttpTransport> http = net->newTransport();
  if (!http) return {{}, wrap(ErrPrepareFailed, "modulo di rete: trasporto non disponibile")};
  return checkRelayThroughProxy(ctx, *http, entry, relay, settings_.timings);
}

std::pair<std::string, Error> Engine::Start(const Context& ctx, const Order& order) {
  MutexLock l(mu_);
  if (auto e = prepareLocked(ctx)) return {"", e};
  if (cmd_.valid()) return {"", wrap(ErrLaunchFailed, "gia avviato")};
  const PathSet ps = profile_->paths(crumb_.runDir);
  if (auto e = anotherRustDesk(ctx, ps)) return {"", e};
  auto [socks, perr] = relayProxy(ctx, order.relay);
  if (perr) return {"", perr};

  // A Start that failed before the launch may be repeated: RustDesk never ran,
  // so the user's directories are as they were and are backed up afresh.
  crumb_.guards.clear();
  crumb_.scratch.clear();
  // Each guard's backup is "backup/<its index>".
  auto backUp = [](Breadcrumb& crumb, const std::string& path, auto snapshot) -> Error {
    const std::string backup = joinPath(crumb.runDir, "backup/" + std::to_string(crumb.guards.size()));
    if (auto e = removeAll(backup)) return wrap(ErrPrepareFailed, "backup config: " + e.text());
    auto [g, err] = snapshot(path, backup);
    if (err) return wrap(ErrPrepareFailed, "backup config: " + err.text());
    crumb.guards.push_back(std::move(g));
    return Error();
  };
  for (const auto& dir : ps.guards)
    if (auto e = backUp(crumb_, dir, snapshotGuard)) return {"", e};
  for (const auto& file : ps.guardFiles)
    if (auto e = backUp(crumb_, file, snapshotFileGuard)) return {"", e};
  for (const auto& entry : ps.appState)
    if (auto e = backUp(crumb_, entry, snapshotAppState)) return {"", e};
  crumb_.killDirs = ps.kill;
  crumb_.relay = order.relay;
  for (const auto& dir : ps.scratch) {
    auto [existed, err] = prepareScratch(dir);
    if (err) return {"", err};
    crumb_.scratch.push_back(ScratchDir{dir, existed});
  }
  if (auto e = writeBreadcrumb(root_, crumb_)) {
    // RustDesk never ran: the guarded settings are as they were, and the
    // teardown has nothing to put back, nor any progress to record in a
    // breadcrumb that may not be writable (a full disk).
    crumb_.guards.clear();
    return {"", wrap(ErrPrepareFailed, e)};
  }
  if (auto e = writeConfig(ps.config, order.relay, order.key, order.password, socks)) {
    return {"", wrap(ErrPrepareFailed, "config: " + e.text())};
  }
  if (auto e = launchLocked(ps)) return {"", e};
  return awaitID(ctx, ps);
}

namespace {

// A RustDesk that runs: the user is told to quit it, unless an installed
// agent would only start it again, which quitting cannot clear. The agent is
// looked for only then: installed without a running server, it refuses nothing.
Error running(const PlatformProfile* profile) {
  return profile && profile->keptAliveByAgent() ? ErrRustDeskAgentRunning : ErrRustDeskAlreadyRunning;
}

// What a listing past its limit means: Start, which launches next, cannot
// tell; the check before a request is filed lets the request go, and Start's
// own check decides (docs/security.md says why).
enum class SlowListing { CannotTell, LeftToStart };

Error seenAs(const Context& ctx, Seen s, const PlatformProfile* profile, SlowListing slow) {
  if (s == Seen::Yes) return running(profile);
  if (s == Seen::Slow) return slow == SlowListing::LeftToStart ? Error() : ErrRustDeskUnknown;
  // A listing the caller cut short tells nothing about RustDesk.
  if (s == Seen::Unknown) return ctx.ended() ? ctx.err() : ErrRustDeskUnknown;
  return Error();
}

Error rustdeskElsewhere(const Context& ctx, const Tools& tools, const Timings& timings,
                        const PlatformProfile* profile, const std::vector<std::string>& ipcDirs,
                        SlowListing slow) {
  if (auto e = seenAs(ctx, OthersRunning(ctx, tools, timings), profile, slow)) return e;
  // The user's own server, seen by its IPC socket even when its name is not
  // RustDesk's: the private server would tell it to close.
  for (const auto& dir : ipcDirs) {
    if (IPCServing(dir)) return running(profile);
  }
  // For root the user's own check above already asked about root's RustDesk.
  if (!profile || ::geteuid() == 0) return Error();
  return seenAs(ctx, profile->systemServiceRuns(ctx), profile, slow);
}

}  // namespace

Error Engine::anotherRustDesk(const Context& ctx, const PathSet& ps) const {
  return rustdeskElsewhere(ctx, settings_.tools, settings_.timings, profile_.get(), ps.scratch,
                           SlowListing::CannotTell);
}

Error RustDeskElsewhere(const Context& ctx, const EngineSettings& settings) {
  auto profile = profileFor(settings.platformKey, settings);
  // The scratch directories do not depend on the run directory.
  std::vector<std::string> ipcDirs = profile ? profile->paths("/").scratch : std::vector<std::string>{};
  if (auto e = rustdeskElsewhere(ctx, settings.tools, settings.timings, profile.get(), ipcDirs,
                                 SlowListing::LeftToStart))
    return e;
  // A scratch directory another user made, or one that is not safe, would
  // refuse the launch after the technician took the request: said now.
  for (const auto& dir : ipcDirs) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) continue;
    if (auto e = checkScratch(dir)) return e;
  }
  return Error();
}

std::string RustDeskRefusal(const Context& ctx, const EngineSettings& settings) {
  const Error e = RustDeskElsewhere(ctx, settings);
  if (!e) return "";
  for (const Error& own :
       {ErrRustDeskAlreadyRunning, ErrRustDeskAgentRunning, ErrRustDeskUnknown, ErrForeignIPCDir, ErrUnsafeIPCDir})
    if (e.is(own)) return own.text();
  return ErrRustDeskUnknown.text();
}

Error Engine::launchLocked(const PathSet& ps) {
  // Not bound to any context: the server lives until teardown kills it.
  ProcSpec job = rustdeskSpec(exe_, {"--server"}, ps.env);
  setProcAttr(job);
  auto [proc, err] = Process::start(job);
  if (err) return wrap(ErrLaunchFailed, err);
  cmd_ = proc;
  // The process handle's own waiter collects the exit; this only passes it on.
  Signal exited = exited_;
  cmd_.exited().subscribe([exited] { exited.fire(); });
  return Error();
}

std::pair<std::string, Error> Engine::awaitID(const Context& ctx, const PathSet& ps) {
  const Timings& t = settings_.timings;
  const std::string secrets = joinPath(ps.config, kSecretsFile);
  const TimePoint deadline = Clock::now() + t.relayWait;
  while (!keyConfirmed(secrets)) {
    if (Clock::now() > deadline) {
      // Read now: the teardown removes the private home with the log.
      return {"", keyRefusedInLog(ps.logs) ? ErrRelayKeyMismatch : ErrRelayUnreachable};
    }
    int w = waitFirst({exited_, ctx.done()}, Clock::now() + t.relayCheck);
    if (w == 0) return {"", ErrRustDeskExited};
    if (w == 1) return {"", ctx.err()};
  }
  std::string id;
  for (int attempt = 0; id.empty() && attempt < kIDQueries; ++attempt) {
    if (attempt > 0) {
      if (auto e = ctx.sleep(t.idPause)) return {"", e};
    }
    id = parseID(queryID(ctx, t, exe_, ps.env));
    if (id.empty() && ctx.ended()) return {"", ctx.err()};
  }
  if (id.empty()) return {"", ErrIDUnavailable};
  if (!passwordSet(secrets)) return {"", ErrPasswordNotSet};
  return {id, Error()};
}

bool Supported(const ArtifactTable& artifacts, const std::string& platformKey) {
  return artifacts.count(platformKey) > 0 && profileFor(platformKey, ProfileSettings{}) != nullptr;
}

Seen OthersRunning(const Context& ctx, const Tools& tools, const Timings& timings) {
  // Only this user's: another user's RustDesk keeps its IPC directory apart
  // and does not conflict with this run.
  return RustDeskOfUser(ctx, tools, timings, ::geteuid());
}

}  // namespace pravel
