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
  // The guarded configuration directories, exactly as the profile derives
  // them from the home it used when it guarded.
  std::vector<std::string> guardDirs;
  // A further guarded directory "<X>/<configName>" is accepted for any X that
  // lies inside `configHome` (an XDG configuration directory, on Linux);
  // either empty: none.
  std::string configHome;
  std::string configName;
  // The guarded single files, exactly ("<home>/.config/autostart/rustdesk.desktop").
  std::vector<std::string> guardFiles;
  // The guarded application state (file or directory), exactly: the only
  // guards a teardown removes when they did not exist.
  std::vector<std::string> appState;
  // The scratch directories, exactly ("/tmp/RustDesk-<euid>").
  std::vector<std::string> scratchDirs;
};

// Success only when every path of `b` has one of the shapes this program
// writes, checked against `root` (the state directory) and `shapes`:
//  - "run_dir" is "<root>/run-<16 lower-case hex digits>";
//  - a guard's "backup" is "<run_dir>/backup/<decimal index>"; its "dir" is
//    one of `appState` for an application-state guard, else one of
//    `guardDirs` (of `guardFiles` for a file guard), or for a
//    directory "<X>/<configName>" with X inside `configHome`; when it exists
//    (else its parent, when that exists) it is owned by `euid`;
//  - a "target" comes only with "existed" true, when "dir" is now a symbolic
//    link whose resolution equals it, a directory owned by `euid`;
//  - every scratch "dir" is one of `scratchDirs`;
//  - every "kill_dirs" entry lies inside `root`.
// The error names the first offending path.
[[nodiscard]] Error checkCrumbShape(const std::string& root, const Breadcrumb& b, const CrumbShapes& shapes,
                                    uid_t euid);

}  // namespace pravel
