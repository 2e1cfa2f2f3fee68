// Undoing one run: ending the processes started from its directories,
// detaching a disk image left mounted, putting back the user's configuration,
// removing the scratch directories the run made and the run directory itself.
//
// The work is driven by a breadcrumb alone, so that a live engine (from its
// in-memory copy) and recovery after a crash (from "session.json") share it.
// Callers hold the state directory's lock, so two teardowns never work on the
// same state directory at once. Nothing here keeps state between calls; every
// function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timings.h"
#include "base/tools.h"
#include "runstate/breadcrumb.h"
#include "runstate/crumb_shape.h"
#include "runstate/teardown_plan.h"

namespace pravel {

// What undoing a run needs from outside the run state: the system tools, the
// timings, and two operations of the engine's platform.
struct Teardown {
  Tools tools;      // `ps` lists the processes
  Timings timings;  // `killPause`, `killPass`, `listingLimit`, `scratchMaxAge`
  // Releases what an interrupted unpack left attached under the given
  // directory (on macOS the image mounted at "<dir>/mnt" when its
  // "RustDesk.app" exists); reports nothing. Empty: nothing to release.
  std::function<void(const std::string& dir)> releaseLeftovers;
  // Whether another RustDesk process (any letter case) of this user runs.
  // Empty counts as "yes", so that scratch directories are never removed blindly.
  std::function<bool()> othersRunning;
  // What a breadcrumb read from disk may name (checkCrumbShape); recovery
  // acts on no other breadcrumb.
  CrumbShapes shapes;

  // Undoes the run `crumb` describes: ends the processes under killDirs
  // (killUnder, every error kept), gathers the facts (`observe`), and carries
  // out planTeardown's steps (teardown_plan.h), which say what is put back
  // and what is removed. Each guard's steps stop at its first failure, added
  // as "ripristino di <dir>: <error>" (the error's identity kept); the
  // removals run only while nothing failed before them, a scratch directory
  // only while checkScratch still accepts it (one that is gone, another
  // user's or a link is passed over), all descriptor-relative (removeAll).
  // The restore itself acts only on the directory that was backed up
  // (restoreGuard, restoreFileGuard: ErrGuardChanged otherwise, upon which
  // recovery keeps every run directory). Progress is written to
  // "<root>/session.json" as the steps record it (the decision to restore a
  // guard before its first file is touched, a guard back whole); a failure
  // to write fails that guard. The file is never removed here. Returns every
  // error met, in order; empty means the run was fully undone.
  [[nodiscard]] std::vector<Error> cleanup(const std::string& root, const Breadcrumb& crumb) const;

  // What the plan needs to know once the kill is over (`survivors`: it
  // failed): for each guard not done, whether its directory shows the relay
  // (hasRelay), whether a linked guard's link still leads to its target, a
  // directory of the user's, and whether its backup is known to be gone
  // (ENOENT; a backup that cannot be examined is left to the restore);
  // whether another RustDesk runs (`othersRunning`, asked only when the kill
  // left nothing and the run made a scratch directory); the time.
  TeardownFacts observe(const Breadcrumb& crumb, bool survivors) const;

  // Ends every process whose command line begins inside `dir`: a SIGTERM pass,
  // then a SIGKILL pass, each listing up to kKillListings times `killPause`
  // apart within half of `killPass`, then a last listing; each listing has
  // `listingLimit`, so the whole takes at most `killPass` and one listing.
  // Survivors give "<n> processi RustDesk ancora vivi"; a listing that fails
  // or runs out of time ends the pass with its error (what survives is then
  // unknown). A signal goes to a listed pid only while it is still the
  // process listed (platform::signalListed). Whatever the result,
  // `releaseLeftovers(dir)` then runs, which detaches an image still mounted
  // there. An empty `dir` does nothing.
  [[nodiscard]] Error killUnder(const std::string& dir) const;
};

// The ids of the effective user's processes whose command line, as `ps` (run
// at the absolute path `ps`, "-x -ww -U <euid> -o pid=,uid=,command=", bound to
// `ctx`) prints it, begins with `dir` followed by "/", in the order listed.
// Other users' processes (a uid column other than the effective uid's), the
// calling process, and ids that are not positive decimal numbers are never
// listed. An empty `dir` gives an empty list. A `ps` that cannot run, fails,
// runs out of time or prints more than a listing may hold is an error: what
// survives is then unknown, never "nothing".
[[nodiscard]] std::pair<std::vector<pid_t>, Error> pidsUnder(const Context& ctx, const std::string& ps,
                                                             const std::string& dir);

// Whether "<dir>/RustDesk2.toml" contains `relay` in single quotes; also true
// when the file is there but cannot be read (it may hold the relay), false
// when it is missing.
bool hasRelay(const std::string& dir, const std::string& relay);

}  // namespace pravel
