#include "runstate/teardown_plan.h"

#include <errno.h>

#include "base/fs.h"
#include "base/strings.h"

namespace pravel {

std::vector<std::string> killDirs(const Breadcrumb& crumb) {
  std::vector<std::string> dirs{crumb.runDir};
  dirs.insert(dirs.end(), crumb.killDirs.begin(), crumb.killDirs.end());
  return dirs;
}

std::vector<TeardownStep> planTeardown(const std::string& root, const Breadcrumb& crumb, const TeardownFacts& facts) {
  using Act = TeardownStep::Act;
  std::vector<TeardownStep> steps;
  bool refused = false;
  for (size_t i = 0; i < crumb.guards.size(); ++i) {
    const Guard& g = crumb.guards[i];
    const GuardFacts f = i < facts.guards.size() ? facts.guards[i] : GuardFacts{};
    if (g.done) continue;
    // A gone backup of a guard that existed cannot make it what it was.
    const Error noBackup =
        g.existed && f.backupMissing ? posixError("open", g.backup, ENOENT) : Error();
    if (g.file) {
      // A guarded file cannot show the relay, and RustDesk removes it
      // whatever it wrote: put back after every run (an unchanged file is
      // not rewritten).
      if (noBackup) {
        steps.push_back({Act::Refuse, i, g.dir, noBackup});
        refused = true;
        continue;
      }
      steps.push_back({Act::RestoreFile, i, g.dir});
      steps.push_back({Act::RecordDone, i});
      continue;
    }
    // A directory the run never wrote to is the user's as it is. The
    // application state macOS writes for RustDesk in the user's real home
    // shows no relay, and is put back after every run. The decision is
    // recorded before the first file is touched: a restore cut short may
    // already have put the relay's file back, and must still be finished by
    // the next attempt.
    if (!g.restore && !g.appState && (crumb.relay.empty() || !f.relayShown)) continue;
    if (!g.restore) steps.push_back({Act::RecordRestore, i});
    if (!g.target.empty() && f.linkChanged) {
      steps.push_back({Act::Refuse, i, g.dir, f.linkChanged});
      refused = true;
      continue;
    }
    if (noBackup) {
      steps.push_back({Act::Refuse, i, g.dir, noBackup});
      refused = true;
      continue;
    }
    // A guarded link was resolved once, at the snapshot: its target is what
    // was backed up, and what is put back.
    steps.push_back({Act::RestoreDir, i, g.target.empty() ? g.dir : g.target});
    // Back whole: recorded, so that a later attempt (the run directory's
    // removal may fail half way, taking part of the backup with it) never
    // restores from a backup that is no longer whole.
    steps.push_back({Act::RecordDone, i});
  }
  // A refusal is a failure: everything else of the run stays.
  if (facts.survivors || refused) return steps;

  // Scratch directories may be shared with a RustDesk the user runs, or be
  // reused after a long time; only a clean, recent run with no other RustDesk
  // about removes the ones it made. Compared without a difference of times,
  // which a "created" far in the past (saturated when read) would overflow.
  const bool young = crumb.created != WallTime{} && crumb.created > facts.now - facts.scratchMaxAge;
  if (young && !facts.othersRunning) {
    for (auto it = crumb.scratch.rbegin(); it != crumb.scratch.rend(); ++it) {
      if (!it->existed) steps.push_back({Act::RemoveScratch, 0, it->dir});
    }
  }
  if (isUnder(root, crumb.runDir)) steps.push_back({Act::RemoveRunDir, 0, crumb.runDir});
  return steps;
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
