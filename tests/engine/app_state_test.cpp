// What macOS writes for RustDesk as an application in the user's real home
// (its preferences file and its saved windows): backed up before the launch,
// put back bit-exact by every teardown whatever the run's relay, removed when
// the run made it, and accepted from a breadcrumb only at the profile's paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "base/fs.h"
#include "engine/darwin_profile.h"
#include "runstate/breadcrumb.h"
#include "runstate/crumb_shape.h"
#include "runstate/file_guard.h"
#include "runstate/teardown.h"
#include "engine_fixture.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

using test::TempDir;

// Every entry under `root` (the root itself included, as ""): its kind, its
// content or link target, its permission bits and modification time.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  struct stat top {};
  if (::lstat(root.c_str(), &top) != 0) return out;
  Error e = walk(root, [&](const std::string& path, const struct stat& st, const Error& err) {
    if (err) {
      ADD_FAILURE() << err.text();
      return WalkStep::Stop;
    }
    std::string what = std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtim.tv_sec) + " ";
    if (S_ISDIR(st.st_mode)) {
      what = "dir " + std::to_string(st.st_mode & 07777);  // a directory's time follows its entries
    } else if (S_ISLNK(st.st_mode)) {
      char buf[256];
      ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
      what = "link " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      what += "file " + test::readTestFile(path);
    }
    out[path.substr(root.size())] = what;
    return WalkStep::Continue;
  });
  EXPECT_FALSE(e) << e.text();
  return out;
}

void stamp(const std::string& path) {
  struct timespec ts[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

using Step = std::function<void(const std::string&)>;

TEST(AppState, EveryTeardownPutsItBackAsItWasOrRemovesWhatTheRunMade) {
  const std::string plistRel = "Library/Preferences/com.carriez.rustdesk.plist";
  const std::string stateRel = "Library/Saved Application State/com.carriez.rustdesk.savedState";
  auto file = [](const char* text) {
    return [text](const std::string& p) {
      test::writeTestFile(p, text, 0600);
      stamp(p);
    };
  };
  Step nothing = [](const std::string&) {};
  struct Case {
    const char* name;
    const std::string* rel;
    Step before, during;
  } cases[] = {
      {"preferences absent, made by the run", &plistRel, nothing, file("bplist00 run")},
      {"preferences absent, still absent", &plistRel, nothing, nothing},
      {"preferences rewritten", &plistRel, file("bplist00 user"), file("bplist00 run, longer")},
      {"preferences replaced by cfprefsd's rename", &plistRel, file("bplist00 user"),
       [](const std::string& p) {
         test::writeTestFile(p + ".tmp", "bplist00 new", 0644);
         ASSERT_EQ(::rename((p + ".tmp").c_str(), p.c_str()), 0);
       }},
      {"preferences removed", &plistRel, file("bplist00 user"), [](const std::string& p) { ASSERT_FALSE(removeAll(p)); }},
      {"preferences unchanged", &plistRel, file("bplist00 user"), nothing},
      {"saved windows absent, made by the run", &stateRel, nothing,
       [](const std::string& p) { test::writeTestFile(p + "/windows.plist", "w", 0600); }},
      {"saved windows changed, added to, cut", &stateRel,
       [](const std::string& p) {
         test::writeTestFile(p + "/windows.plist", "user's", 0600);
         test::writeTestFile(p + "/data.data", "user's data", 0600);
         stamp(p + "/windows.plist");
         stamp(p + "/data.data");
       },
       [](const std::string& p) {
         test::writeTestFile(p + "/windows.plist", "run's", 0644);
         ASSERT_FALSE(removeAll(p + "/data.data"));
         test::writeTestFile(p + "/restorecount.plist", "1", 0600);
       }},
      {"saved windows made again by the application", &stateRel,
       [](const std::string& p) {
         test::writeTestFile(p + "/windows.plist", "user's", 0600);
         stamp(p + "/windows.plist");
       },
       [](const std::string& p) {
         ASSERT_FALSE(removeAll(p));
         test::writeTestFile(p + "/windows.plist", "run's", 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string home = t.sub("home"), root = t.sub("state"), run = root + "/run-0000000000000001";
    const std::string path = home + "/" + *c.rel;
    ASSERT_FALSE(mkdirAll(dirName(path), 0700));
    ASSERT_FALSE(mkdirAll(run, 0700));
    c.before(path);
    const auto was = tree(path);

    auto [g, err] = snapshotAppState(path, run + "/backup/0");
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(g.appState);
    EXPECT_EQ(g.existed, !was.empty());
    Breadcrumb b;
    b.runDir = run;
    b.relay = "relay.example:21116";  // never in what is guarded here
    b.created = wallNow();
    b.guards = {g};
    // Through the file, as recovery after a crash reads it.
    auto [read, rerr] = decodeBreadcrumb(encodeBreadcrumb(b));
    ASSERT_FALSE(rerr) << rerr.text();
    ASSERT_TRUE(read.guards[0].appState);

    c.during(path);
    Teardown td;
    td.tools.ps = "/bin/ps";
    td.timings = Timings().scaled(0.01);
    td.othersRunning = [] { return false; };
    auto errs = td.cleanup(root, read);
    EXPECT_TRUE(errs.empty()) << (errs.empty() ? "" : errs[0].text());
    EXPECT_EQ(tree(path), was);
    EXPECT_FALSE(test::exists(run)) << "the run directory stays";
  }
}

// A breadcrumb is outside input: one that names any other path as application
// state, which a teardown removes when it "did not exist", is refused, and so
// is one that passes a profile's path off as an ordinary file guard.
TEST(AppState, BreadcrumbsNameOnlyTheProfilesPaths) {
  TempDir t;
  const std::string root = t.sub("state"), run = root + "/run-0123456789abcdef";
  const PathSet ps = darwinPaths(run, {"HOME=" + t.sub("home")}, ::geteuid(), t.sub("tmp"));
  const CrumbShapes shapes = darwinShapes(ps);
  ASSERT_EQ(ps.appState.size(), 2u);
  struct Case {
    const char* name;
    std::string dir;
    bool appState, file, ok;
  } cases[] = {
      {"the preferences file", ps.appState[0], true, true, true},
      {"the saved windows", ps.appState[1], true, false, true},
      {"the user's documents", t.sub("home/Documents"), true, false, false},
      {"another application's preferences", t.sub("home/Library/Preferences/com.apple.finder.plist"), true, true, false},
      {"the preferences, as a file guard", ps.appState[0], false, true, false},
      {"the configuration directory, as application state", ps.guards[0], true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Breadcrumb b;
    b.runDir = run;
    Guard g;
    g.dir = c.dir;
    g.backup = run + "/backup/0";
    g.appState = c.appState;
    g.file = c.file;
    b.guards = {g};
    EXPECT_EQ(!checkCrumbShape(root, b, shapes, ::geteuid()), c.ok);
  }
}

}  // namespace
}  // namespace pravel
