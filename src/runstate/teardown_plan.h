// What undoing a run decides, apart from doing it: from a breadcrumb and what
// the teardown found once the run's processes were ended, the steps to take,
// in order. Pure: no disk, no clock, no process table. `Teardown::cleanup`
// (teardown.h) gathers the facts and carries the steps out, for a live engine
// and for recovery alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "base/timings.h"
#include "runstate/breadcrumb.h"

namespace pravel {

// What the teardown found about one guard (by its index in the breadcrumb).
struct GuardFacts {
  bool relayShown = false;  // the guarded directory shows the run's relay (hasRelay)
  // Why a linked guard (one with a `target`) no longer leads to its target, a
  // directory of the user's; empty while it does (and for a guard with none).
  Error linkChanged;
  bool backupMissing = false;  // the guard's backup is known to be gone
};

// What the teardown found once the run's processes were ended.
struct TeardownFacts {
  // The kill left processes, or could not tell: nothing more is removed.
  bool survivors = false;
  // By the breadcrumb's guard index; a guard past the end has the defaults.
  std::vector<GuardFacts> guards;
  // Another RustDesk of the user runs, or that could not be told.
  bool othersRunning = true;
  WallTime now{};
  Dur scratchMaxAge{0};  // a run this old or older leaves its scratch directories
};

struct TeardownStep {
  enum class Act {
    RecordRestore,  // the decision to put guard `guard` back, into the breadcrumb
    RestoreDir,     // guard `guard`'s directory back from its backup, at `path`
    RestoreFile,    // guard `guard`'s single file back from its backup
    RecordDone,     // guard `guard` is back whole, into the breadcrumb
    Refuse,         // guard `guard` is not put back: `why` is its error
    RemoveScratch,  // the scratch directory `path`, with all in it
    RemoveRunDir,   // the run directory `path`, with all in it
  };
  Act act;
  size_t guard = 0;
  std::string path{};
  Error why{};
  bool operator==(const TeardownStep&) const = default;
};

// The directories whose processes are ended first, in order: the run
// directory, then the breadcrumb's kill directories. No decision: always all.
std::vector<std::string> killDirs(const Breadcrumb& crumb);

// The steps after the kill, in order.
//
// Guards, in the breadcrumb's order; one marked `done` is left. A file guard
// is put back after every run (RustDesk removes it whatever it wrote):
// RestoreFile, RecordDone. A directory guard is put back only when the run's
// relay shows in it (the breadcrumb has a relay and `relayShown`), or when an
// earlier attempt decided to (`restore`); the decision is recorded first
// (RecordRestore, only when not yet recorded), then RestoreDir at the
// directory backed up (`target` when the guard was a link, else `dir`),
// then RecordDone. A guard that is to be put back is refused instead of
// restored when its link no longer holds (`linkChanged`, which wraps
// ErrGuardChanged) or when it existed and its backup is gone (an error that
// is ErrNotExist); a refused directory guard's decision is still recorded.
//
// Scratch directories the run made (`existed` false), last first, only when
// no process survived, no guard was refused, no other RustDesk runs and the run is younger than
// `scratchMaxAge` (the zero time counts as old, a time in the future as
// young). The run directory last, when no process survived, no guard was
// refused and it lies inside `root` (isUnder). The executor takes these last two kinds of step
// only while no step before them failed.
std::vector<TeardownStep> planTeardown(const std::string& root, const Breadcrumb& crumb, const TeardownFacts& facts);

// Whether `path` lies strictly inside `root`, lexically (both are cleaned; no
// link is followed). A relative and an absolute path are never inside each
// other; a child whose name begins with ".." counts as outside.
bool isUnder(const std::string& root, const std::string& path);

}  // namespace pravel
