// The run breadcrumb: what a run changed outside the program, kept in memory by
// the engine and on disk as "<state dir>/session.json" so that a later process
// can undo the run after a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace pravel {

inline constexpr const char* kBreadcrumbFile = "session.json";
inline constexpr const char* kBreadcrumbTmp = "session.json.tmp";

struct Guard {
  std::string dir;     // the guarded configuration directory
  std::string backup;  // its copy, inside the run directory
  bool existed = false;
  // Entries of `dir` present at snapshot time but not in the backup (links,
  // pipes, sockets), relative to `dir`: the restore keeps them. Written to the
  // file as "keep" only when not empty, so that recovery after a crash keeps
  // them too.
  std::vector<std::string> keep;
  // The guard covers one file at `dir` rather than a directory (file_guard.h).
  // Written as "file" only when set: a breadcrumb without it guards directories.
  bool file = false;
  // What macOS writes for RustDesk as an application in the user's real home
  // (its preferences file, its saved windows), whether a file or a directory:
  // put back after every run whatever it holds, and removed when it did not
  // exist at the snapshot (the run made it). Written as "app_state" only when
  // set.
  bool appState = false;
  // When `dir` was a symbolic link at snapshot time: the directory it led to,
  // resolved then and owned by the user. The backup is of this directory and
  // the restore writes here; "" when `dir` was no link. Written as "target"
  // only when set.
  std::string target{};
  // Teardown decided to put this guard back. Recorded in the file ("restore",
  // only when set) before the first file of the guard is touched, so that a
  // restore cut short is finished by recovery even though the run's relay,
  // which led to the decision, may be gone from the directory by then.
  bool restore = false;
  // The guard is back whole ("done", only when set): later attempts leave it,
  // since its backup may since have been partly removed.
  bool done = false;
  // The identity of the directory backed up (`target` when set, else `dir`),
  // taken on its open descriptor at the snapshot; 0 and 0 when it did not
  // exist. The restore acts only on a directory with this identity. For a
  // file guard: the identity of the directory holding the file. Written
  // as "dev" and "ino" only when `ino` is not 0.
  uint64_t dev = 0;
  uint64_t ino = 0;
};

struct ScratchDir {
  std::string dir;
  bool existed = false;
};

struct Breadcrumb {
  std::string runDir;
  std::string relay;
  std::vector<Guard> guards;
  std::vector<ScratchDir> scratch;
  std::vector<std::string> killDirs;
  WallTime created{};  // the zero time when unknown
};

// Compact JSON, keys in field order, empty lists and an empty relay left out,
// "created" as RFC 3339 UTC with up to nine fraction digits.
std::string encodeBreadcrumb(const Breadcrumb& b);
// Strict reading: any syntax error, a non-object, or a known key with a value of
// the wrong type is an error; unknown keys are ignored; missing keys stay empty.
[[nodiscard]] std::pair<Breadcrumb, Error> decodeBreadcrumb(std::string_view data);

// Writes "<root>/session.json.tmp" (0600 when created) and renames it onto
// "<root>/session.json". On failure "session.json" is unchanged.
[[nodiscard]] Error writeBreadcrumb(const std::string& root, const Breadcrumb& b);

}  // namespace pravel
