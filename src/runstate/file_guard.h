// Guarding one file of the user's rather than a directory: RustDesk's server
// on Linux removes the user's autostart entry, which must come back after the
// run. The guard record is the directory guard's (breadcrumb.h) with `file`
// set; teardown puts such a guard back after every run, since the run's relay
// never shows in it.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "runstate/breadcrumb.h"

namespace pravel {

// Backs up `path` to `backup` without following a link: a regular file is
// copied with its content, permission bits and modification time (copyFile);
// a symbolic link is copied as a link with the same target. A missing `path`
// gives existed = false and no backup. Anything else there (a directory, a
// pipe) is left alone: it gives existed = true and `keep` = {""}, and the
// restore then never touches `path`. The guard returned is {path, backup,
// existed, keep, file = true}. Failures (examining, reading, copying) stop
// the backup; a partial copy may remain in `backup`, and the guard must not
// be recorded. For a file that exists, the guard's `dev` and `ino` are the
// identity of the directory that holds it.
[[nodiscard]] std::pair<Guard, Error> snapshotFileGuard(const std::string& path, const std::string& backup);

// The application-state guard (Guard::appState) of `path`, which may be a
// file or a directory: a directory is backed up as snapshotGuard does, without
// recording its identity (the application may replace it), anything else as
// snapshotFileGuard does; a missing `path` gives existed = false and a file
// guard, whose restore removes whatever the run made there. Failures are
// theirs, and the guard must not be recorded then.
[[nodiscard]] std::pair<Guard, Error> snapshotAppState(const std::string& path, const std::string& backup);

// Makes `g.dir` (the guarded file) what it was at backup time. When it did not
// exist then, an application-state guard (`appState`) removes whatever is
// there now (the run made it), and any other does nothing (the run never
// creates it; a file there is the user's). Nothing is done when `keep` is not
// empty. Otherwise, when the file is missing or
// differs from the backup (content, mode, size; for a link its target), the
// backup is copied back, replacing whatever is there without following it.
// The holding directory, when it is there, must still have the identity
// recorded at the backup (when one was): otherwise ErrGuardChanged, with
// nothing written. One that is gone is made again (0700). Returns the first
// failure; `g.backup` is only read.
[[nodiscard]] Error restoreFileGuard(const Guard& g);

}  // namespace pravel
