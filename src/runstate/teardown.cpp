#include "runstate/teardown.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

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

std::vector<Error> Teardown::cleanup(const std::string& root, const Breadcrumb& crumb) const {
  std::vector<Error> errs;

  std::vector<std::string> killDirs{crumb.runDir};
  killDirs.insert(killDirs.end(), crumb.killDirs.begin(), crumb.killDirs.end());
  for (const auto& d : killDirs) {
    if (auto e = killUnder(d)) errs.push_back(e);
  }

  // A guard is put back only where the run's relay shows: a directory the run
  // never wrote to is the user's as it is, and is not rewritten.
  // A guarded file cannot show the relay, and RustDesk removes it whatever it
  // wrote: it is put back after every run (restoring an unchanged file writes
  // nothing). So is the application state macOS writes for RustDesk in the
  // user's real home, file or directory, which shows no relay either.
  // The decision to put a directory back is recorded in the breadcrumb before
  // its first file is touched: a restore cut short may already have put the
  // relay's file back, and must still be finished by the next attempt.
  Breadcrumb record = crumb;
  for (size_t i = 0; i < crumb.guards.size(); ++i) {
    const Guard& g = crumb.guards[i];
    if (g.done) continue;
    Error e;
    if (g.file) {
      e = restoreFileGuard(g);
    } else {
      // A guarded link was resolved once, at the snapshot: its target is what
      // was backed up, and what is put back.
      const std::string& dir = g.target.empty() ? g.dir : g.target;
      if (!g.restore && !g.appState && (crumb.relay.empty() || !hasRelay(dir, crumb.relay))) continue;
      if (!g.restore) {
        record.guards[i].restore = true;
        e = writeBreadcrumb(root, record);
      }
      if (!e && !g.target.empty()) e = linkStillLeadsTo(g.dir, g.target);
      if (!e) e = restoreGuard(dir, g.backup, g.existed, g.keep, g.dev, g.ino);
    }
    // Back whole: recorded, so that a later attempt (the run directory's
    // removal below may fail half way, taking part of the backup with it)
    // never restores from a backup that is no longer whole.
    if (!e) {
      record.guards[i].done = true;
      e = writeBreadcrumb(root, record);
    }
    if (e) errs.push_back(Error::withText("ripristino di " + g.dir + ": " + e.text(), e));
  }

  // Scratch directories may be shared with a RustDesk the user runs, or be
  // reused after a long time; only a clean, recent run with no other RustDesk
  // about removes the ones it made.
  bool anyToRemove = std::any_of(crumb.scratch.begin(), crumb.scratch.end(),
                                 [](const ScratchDir& s) { return !s.existed; });
  if (anyToRemove && errs.empty()) {
    // Compared without a difference of times, which a "created" far in the
    // past (saturated when read) would overflow.
    bool young = crumb.created != WallTime{} && crumb.created > wallNow() - timings.scratchMaxAge;
    bool others = othersRunning ? othersRunning() : true;
    if (young && !others) {
      for (auto it = crumb.scratch.rbegin(); it != crumb.scratch.rend(); ++it) {
        if (it->existed) continue;
        // Checked again before anything in it is touched: a directory that is
        // gone, or is now another user's or a link, holds nothing of this run.
        struct stat st {};
        if (::lstat(it->dir.c_str(), &st) != 0 || checkScratch(it->dir)) continue;
        if (auto e = removeAll(it->dir)) errs.push_back(e);
      }
    }
  }

  if (errs.empty() && isUnder(root, crumb.runDir)) {
    if (auto e = removeAll(crumb.runDir)) errs.push_back(e);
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

bool isUnder(const std::string& root, const std::string& path) {
  const std::string r = cleanPath(root);
  const std::string p = cleanPath(path);
  bool rAbs = r[0] == '/', pAbs = p[0] == '/';
  if (rAbs != pAbs) return false;
  std::string rel;
  if (r == ".") {
    rel = p;
  } else if (r == "/") {
    rel = p.substr(1);
  } else if (startsWith(p, r + "/")) {
    rel = p.substr(r.size() + 1);
  } else {
    return false;  // equal to root, or reached only by going up
  }
  return !rel.empty() && rel != "." && !startsWith(rel, "..");
}

}  // namespace pravel
