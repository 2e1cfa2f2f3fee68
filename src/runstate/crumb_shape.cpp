#include "runstate/crumb_shape.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "base/strings.h"
#include "runstate/teardown.h"

namespace pravel {

namespace {

bool allOf(std::string_view s, bool (*ok)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), ok); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool absoluteClean(const std::string& p) { return !p.empty() && p[0] == '/' && cleanPath(p) == p && p != "/"; }

bool oneOf(const std::string& p, const std::vector<std::string>& paths) {
  return std::find(paths.begin(), paths.end(), p) != paths.end();
}

// A guard path the profile derives: exactly one of its paths, or an XDG
// configuration directory's RustDesk folder inside the home it used.
bool guardPath(const Guard& g, const CrumbShapes& shapes) {
  if (!absoluteClean(g.dir)) return false;
  if (g.appState) return oneOf(g.dir, shapes.appState);
  if (g.file) return oneOf(g.dir, shapes.guardFiles);
  if (oneOf(g.dir, shapes.guardDirs)) return true;
  return !shapes.configHome.empty() && !shapes.configName.empty() && baseName(g.dir) == shapes.configName &&
         isUnder(shapes.configHome, dirName(g.dir));
}

// A target names what the link at `dir` leads to now, and nothing else: a
// directory of the user's that existed (and was backed up) at the snapshot.
bool targetHolds(const Guard& g, uid_t euid) {
  if (g.file || !g.existed || !absoluteClean(g.target)) return false;
  struct stat st {};
  if (::lstat(g.dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char resolved[PATH_MAX];
  if (!::realpath(g.dir.c_str(), resolved) || g.target != resolved) return false;
  return ::lstat(g.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == euid;
}

// The entry at `p` (or, when missing, its parent) belongs to `euid`; a missing
// parent too is accepted: there is nothing there to act on.
bool ownedOrAbsent(const std::string& p, uid_t euid) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return st.st_uid == euid;
  if (::lstat(dirName(p).c_str(), &st) == 0) return st.st_uid == euid;
  return true;
}

Error bad(const char* what, const std::string& path) {
  return Error::make(std::string("breadcrumb: ") + what + " outside the program's shapes: " + path);
}

}  // namespace

Error checkCrumbShape(const std::string& rootIn, const Breadcrumb& b, const CrumbShapes& shapes, uid_t euid) {
  const std::string root = cleanPath(rootIn);
  const std::string run = b.runDir;
  if (!absoluteClean(run) || dirName(run) != root || !startsWith(baseName(run), "run-") ||
      baseName(run).size() != 20 || !allOf(baseName(run).substr(4), isHex))
    return bad("run_dir", run);
  const std::string backups = run + "/backup";
  for (const auto& g : b.guards) {
    if (!absoluteClean(g.backup) || dirName(g.backup) != backups || !allOf(baseName(g.backup), isDigit))
      return bad("backup", g.backup);
    if (!guardPath(g, shapes) || !ownedOrAbsent(g.dir, euid)) return bad("guard", g.dir);
    if (!g.target.empty() && !targetHolds(g, euid)) return bad("guard target", g.target);
  }
  for (const auto& s : b.scratch) {
    if (std::find(shapes.scratchDirs.begin(), shapes.scratchDirs.end(), s.dir) == shapes.scratchDirs.end())
      return bad("scratch", s.dir);
  }
  for (const auto& k : b.killDirs) {
    if (!isUnder(root, k) || cleanPath(k) != k) return bad("kill_dirs", k);
  }
  return Error();
}

}  // namespace pravel
