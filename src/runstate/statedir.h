// The private per-user state directory, private directories, the
// single-instance lock and run directories.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/timings.h"

namespace pravel {

extern const Error ErrLockHeld;       // "already_open"
extern const Error ErrStateDirTaken;  // "state_dir_taken": another user's, or a link, holds the name

inline constexpr const char* kStateDirName = "cloud.morvik.pravel";
inline constexpr const char* kLockFile = "lock";

// The state directory: "<per-user cache>/cloud.morvik.pravel", made private.
// The per-user cache is $HOME/Library/Caches on macOS and $XDG_CACHE_HOME (when
// absolute) or $HOME/.cache elsewhere; without HOME the state directory is
// "cloud.morvik.pravel-<euid>" in $TMPDIR, else in /tmp, a name of this user's
// own in a directory all users share. The path is returned even when the
// error (from mkPrivate) is set; the error wraps ErrStateDirTaken when the
// name is a link or another user's.
//
// Once made, the path is resolved to its canonical form (no symbolic link in
// it): RustDesk starts its children through its executable's path with links
// resolved, so only a canonical run directory is the one `ps` shows them
// under, which teardown and recovery compare with. The start-up and the
// reaper both take the state directory from here, so both compare the same
// text. A failure to resolve is returned like mkPrivate's, with the path as
// built.
[[nodiscard]] std::pair<std::string, Error> Root();

// `dir` with every symbolic link, "." and ".." resolved (realpath); the error
// and `dir` unchanged when it cannot be resolved.
[[nodiscard]] std::pair<std::string, Error> canonicalPath(const std::string& dir);

// Creates `dir` and missing parents with 0700 (existing parents untouched), then
// opens `dir` itself without following a final link and accepts it only as a
// directory owned by the effective user, whose mode it sets to exactly 0700 on
// the descriptor. A link there gives ELOOP (or ENOTDIR), another owner EPERM
// ("owner of <dir>: ..."). First error unchanged.
[[nodiscard]] Error mkPrivate(const std::string& dir);

// Releases the lock; idempotent and safe to call from several threads.
using ReleaseFn = std::function<void()>;

// Takes the exclusive lock on "<root>/lock". A lock another process holds is
// tried again every `every` until `wait` has passed (zero: no wait), then gives
// ErrLockHeld: nothing wakes a waiter when another process drops an flock, so
// the bounded wait paces itself. A file that cannot be opened, or a lock call
// that fails for another reason, gives the system error at once, which names
// the call and the path. The release function is empty when the error is set.
// Blocks the calling thread for up to `wait`.
[[nodiscard]] std::pair<ReleaseFn, Error> Lock(const std::string& root, Dur wait = Dur::zero(),
                                               Dur every = std::chrono::milliseconds(100));

// Makes "<root>/run-<16 lower-case hex digits>" from 8 random bytes, private.
[[nodiscard]] std::pair<std::string, Error> newRunDir(const std::string& root);

}  // namespace pravel
