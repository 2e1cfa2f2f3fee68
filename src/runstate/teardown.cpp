#include "runstate/teardown.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/context.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "platform/os.h"
#include "runstate/file_guard.h"
#include "runstate/guards.h"
#include "runstate/restore.h"

namespace pravel {

namespace {

// `ps` ends at once; a grandchild keeping its output open must not stall us.
constexpr auto kPsOutputGrace = std::chrono::seconds(1);
// The bytes of one listing kept; a longer one is a failed listing, never a
// shorter list of survivors.
constexpr size_t kListingLimit = 8u << 20;

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A guarded link is restored at its target only while it still leads there,
// to a directory of the user's.
Error linkStillLeadsTo(const std::string& link, const std::string& target) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !::realpath(link.c_str(), resolved) ||
      target != resolved)
    return wrap(ErrGuardChanged, link);
  return checkOwnDir(target, 0);
}

}  // namespace

std::pair<std::vector<pid_t>, Error> pidsUnder(const Context& ctx, const std::string& ps, const std::string& dir) {
  std::vector<pid_t> pids;
  if (dir.empty()) return {pids, Error()};
  const std::string me = std::to_string(::geteuid());
  ProcSpec job;
  job.path = ps;
  // Only this user's processes are listed: nobody else's can be the run's,
  // and their command lines are none of the program's business.
  job.args = {"-x", "-ww", "-U", me, "-o", "pid=,uid=,command="};
  job.outputLimit = kListingLimit;
  RunResult r = runCapture(ctx, job, kPsOutputGrace);
  if (r.err) return {pids, toolError("ps", r.err, "")};
  if (r.truncated) return {pids, Error::make("ps: elenco dei processi troppo lungo")};
  const std::string prefix = cleanPath(dir) + "/";
  const pid_t self = ::getpid();
  for (const auto& raw : split(r.output, '\n')) {
    std::string line = trimSpace(raw);
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string id = line.substr(0, blank);
    // Only plain positive numbers: 0 or a negative id would make kill()
    // reach a whole process group, or every process of the user.
    if (!allDigits(id) || id.size() > 9) continue;
    pid_t pid = static_cast<pid_t>(std::stol(id));
    if (pid <= 0 || pid == self) continue;
    std::string rest = trimSpace(std::string_view(line).substr(blank + 1));
    size_t uidEnd = rest.find(' ');
    if (uidEnd == std::string::npos) continue;
    // Another user's process is never this run's, whatever its command line
    // says, and could not be ended anyway.
    if (rest.substr(0, uidEnd) != me) continue;
    if (startsWith(trimSpace(std::string_view(rest).substr(uidEnd + 1)), prefix)) pids.push_back(pid);
  }
  return {pids, Error()};
}

Error Teardown::killUnder(const std::string& dir) const {
  if (dir.empty()) return Error();
  // Each signal's pass has half of `killPass`, each listing `listingLimit`
  // within it; the last listing, which tells what survived, has its own.
  auto list = [&](const Context& within) {
    auto [one, cancelOne] = Context::withTimeout(within, timings.listingLimit);
    auto r = pidsUnder(one, tools.ps, dir);
    cancelOne();
    return r;
  };
  // One signal's pass: true when it settled the matter (nothing left, or a
  // listing failed, in `err`); false when processes outlived it.
  auto pass = [&](int sig, Error* err) {
    auto limited = Context::withTimeout(Context::background(), timings.killPass / 2);
    const Context& within = limited.first;
    auto settle = [&](Error e, bool settled) {
      limited.second();
      *err = std::move(e);
      return settled;
    };
    auto [pids, lerr] = list(within);
    if (lerr || pids.empty()) return settle(lerr, true);
    for (pid_t p : pids) (void)platform::signalListed(p, sig, cleanPath(dir) + "/");
    for (int i = 0; i < kKillListings; ++i) {
      if (within.sleep(timings.killPause)) break;  // this pass's time is up
      auto [left, e] = list(within);
      // A listing cut short by this pass's own end (a slow ps on a loaded
      // machine) ends the pass, not the kill: the next signal still goes.
      if (e && within.ended()) break;
      if (e || left.empty()) return settle(e, true);
    }
    return settle(Error(), false);
  };
  auto kill = [&]() -> Error {
    for (int sig : {SIGTERM, SIGKILL}) {
      Error e;
      if (pass(sig, &e)) return e;
    }
    auto [left, err] = list(Context::background());
    if (err) return err;
    if (left.empty()) return Error();
    return Error::make(std::to_string(left.size()) + " processi RustDesk ancora vivi");
  };
  Error err = kill();
  // An image stays mounted when the program died while unpacking; it is
  // released after the kill, since a live RustDesk would keep it busy.
  if (releaseLeftovers) releaseLeftovers(dir);
  return err;
}

TeardownFacts Teardown::observe(const Breadcrumb& crumb, bool survivors) const {
  TeardownFacts f;
  f.survivors = survivors;
  f.now = wallNow();
  f.scratchMaxAge = timings.scratchMaxAge;
  for (const Guard& g : crumb.guards) {
    GuardFacts gf;
    if (!g.done) {
      if (!g.file && !crumb.relay.empty()) gf.relayShown = hasRelay(g.target.empty() ? g.dir : g.target, crumb.relay);
      if (!g.file && !g.target.empty()) gf.linkChanged = linkStillLeadsTo(g.dir, g.target);
      // Only a backup known to be gone counts as missing; one that cannot be
      // examined is left to the restore, which fails on it.
      struct stat st {};
      gf.backupMissing = g.existed && ::lstat(g.backup.c_str(), &st) != 0 && errno == ENOENT;
    }
    f.guards.push_back(std::move(gf));
  }
  // Listed only when it can matter: "cannot tell" counts as another RustDesk.
  const bool anyMade = std::any_of(crumb.scratch.begin(), crumb.scratch.end(),
                                   [](const ScratchDir& s) { return !s.existed; });
  if (!survivors && anyMade) f.othersRunning = othersRunning ? othersRunning() : true;
  return f;
}

std::vector<Error> Teardown::cleanup(const std::string& root, const Breadcrumb& crumb) const {
  std::vector<Error> errs;
  for (const auto& d : killDirs(crumb)) {
    if (auto e = killUnder(d)) errs.push_back(e);
  }
  const auto steps = planTeardown(root, crumb, observe(crumb, !errs.empty()));

  // The executor: each step in order, its progress recorded in the breadcrumb
  // as the steps say. A guard's failing step ends that guard's steps; the
  // removals run only while nothing failed.
  using Act = TeardownStep::Act;
  Breadcrumb record = crumb;
  std::vector<bool> failed(crumb.guards.size(), false);
  std::optional<bool> clean;  // nothing failed before the removals
  for (const TeardownStep& s : steps) {
    if (s.act == Act::RemoveScratch) {
      if (!clean) clean = errs.empty();
      // Checked again before anything in it is touched: a directory that is
      // gone, or is now another user's or a link, holds nothing of this run.
      struct stat st {};
      if (!*clean || ::lstat(s.path.c_str(), &st) != 0 || checkScratch(s.path)) continue;
      if (auto e = removeAll(s.path)) errs.push_back(e);
      continue;
    }
    if (s.act == Act::RemoveRunDir) {
      if (!errs.empty()) continue;
      if (auto e = removeAll(s.path)) errs.push_back(e);
      continue;
    }
    if (failed[s.guard]) continue;
    const Guard& g = crumb.guards[s.guard];
    Error e;
    switch (s.act) {
      case Act::RecordRestore:
        record.guards[s.guard].restore = true;
        e = writeBreadcrumb(root, record);
        break;
      case Act::RecordDone:
        record.guards[s.guard].done = true;
        e = writeBreadcrumb(root, record);
        break;
      case Act::RestoreFile: e = restoreFileGuard(g); break;
      case Act::RestoreDir: e = restoreGuard(s.path, g.backup, g.existed, g.keep, g.dev, g.ino); break;
      default: e = s.why; break;  // Refuse
    }
    if (!e) continue;
    failed[s.guard] = true;
    errs.push_back(Error::withText("ripristino di " + g.dir + ": " + e.text(), e));
  }
  return errs;
}

bool hasRelay(const std::string& dir, const std::string& relay) {
  const std::string path = joinPath(dir, kRelayFile);
  // Not blocking and not through a link: a pipe put there must not hang the
  // teardown. Whatever is there but cannot be read as a file may well be
  // hiding the relay.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return errno != ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > kGuardBackupLimit) return true;
  }
  return content.find("'" + relay + "'") != std::string::npos;
}

}  // namespace pravel
