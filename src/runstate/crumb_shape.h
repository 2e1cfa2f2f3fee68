// Whether a breadcrumb read from disk names only what this program writes.
//
// "session.json" is outside input: a later process reads it with a HOME that
// may differ from the run's, and whoever could write it would steer what the
// teardown kills, removes and rewrites. Recovery acts on a breadcrumb only
// after checkCrumbShape accepts it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "runstate/breadcrumb.h"

namespace pravel {

// What the platform's breadcrumbs may name outside the state directory.
struct CrumbShapes {
  // Trailing path components of a guarded directory
  // ("Library/Preferences/com.carriez.RustDesk", "rustdesk").
  std::vector<std::string> guardNames;
  // Trailing path components of a guarded single file ("autostart/rustdesk.desktop").
  std::vector<std::string> fileGuardNames;
  // The scratch directories, exactly ("/tmp/RustDesk-<euid>").
  std::vector<std::string> scratchDirs;
};

// Success only when every path of `b` has one of the shapes this program
// writes, checked against `root` (the state directory) and `shapes`:
//  - "run_dir" is "<root>/run-<16 lower-case hex digits>";
//  - a guard's "backup" is "<run_dir>/backup/<decimal index>"; its "dir" is an
//    absolute, clean path ending in "/<name>" for a name of `guardNames` (of
//    `fileGuardNames` for a file guard) and, when it exists (else its parent,
//    when that exists), owned by `euid`; its "target", when set, is absolute,
//    clean and, when it exists, a directory (not a link) owned by `euid`;
//  - every scratch "dir" is one of `scratchDirs`;
//  - every "kill_dirs" entry lies inside `root`.
// The error names the first offending path.
[[nodiscard]] Error checkCrumbShape(const std::string& root, const Breadcrumb& b, const CrumbShapes& shapes,
                                    uid_t euid);

}  // namespace pravel
