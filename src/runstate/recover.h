// Recovery of what earlier instances left behind, and the reaper: a detached
// second process of the same executable that waits for the instance's lock
// and then recovers, so that a crash or a forced kill still leaves nothing.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "runstate/teardown.h"

namespace pravel {

// The argument that starts the executable in reaper mode.
inline constexpr const char* kReapArg = "--reap";

// Undoes whatever the state directory `root` still records. Must be called
// with the state directory's lock held.
//
// A readable "session.json" naming a run directory, whose paths all have the
// shapes this program writes (checkCrumbShape with `td.shapes`), is torn down
// with `td.cleanup`; if that fails the file and its run directory stay for the next
// attempt. Otherwise the file is removed, also when it is not a valid
// breadcrumb, names no run directory or has paths of other shapes. Then every
// other directory of `root` named "run-…" (not a link) has its processes ended
// with `td.killUnder` and is removed; one whose processes survive stays. A
// "session.json" that is there but cannot be read is left alone and may name
// any run directory: the sweep then ends processes but removes no run
// directory, and its read error is returned. Returns every error met, joined,
// or success; never creates
// anything.
[[nodiscard]] Error Recover(const Teardown& td, const std::string& root);

// Before a new run: when "<root>/session.json" is there, an earlier run's
// clean-up is unfinished, and Recover tries it again. Returns an error while
// the file is still there afterwards (Recover's errors, or the reason the file
// stays), success when it is gone or was never there. Must be called with the
// state directory's lock held and no run of this instance alive.
[[nodiscard]] Error finishLeftovers(const Teardown& td, const std::string& root);

// Opens (creating it with 0600) "<root>/lock", waits for as long as it takes
// for the exclusive lock (a wait interrupted by a signal is resumed), runs
// Recover while holding it and releases it. Returns the open or lock failure,
// or Recover's result.
[[nodiscard]] Error Reap(const Teardown& td, const std::string& root);

// The reaper mode: finds the state directory and reaps it. Returns the exit
// status, 0 when everything was undone, 1 on any failure; prints nothing.
int reaper(const Teardown& td);

// Starts the running executable again with the single argument "--reap", in a
// new session (no controlling terminal), with its standard streams on the null
// device and this process's environment and working directory, and lets it
// go: it is never waited for nor signalled. When the program runs from an
// AppImage (APPIMAGE or APPDIR set and not empty), a copy of the executable in
// the state directory is started instead, since the image's mount goes away
// with the instance. Fails with "cannot find executable path" when the
// running executable cannot be found.
[[nodiscard]] Error spawnReaper();

// spawnReaper's start step for a known executable `exe`.
[[nodiscard]] Error startReaper(const std::string& exe);

// Copies `exe` to "<state dir>/reaper" (mode 0700 when created) through
// "<state dir>/reaper.tmp" and an atomic rename; returns the copy's path. On
// failure a partial "reaper.tmp" may remain; the next copy overwrites it.
[[nodiscard]] std::pair<std::string, Error> copyReaper(const std::string& exe);

}  // namespace pravel
