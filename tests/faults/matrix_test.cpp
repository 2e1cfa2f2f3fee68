// The fault matrix: whole live runs of the twin (Linux profile, text mode,
// local Console and release host) with the injector preloaded, failing the
// K-th call of one kind within one scope: the user's settings, the
// breadcrumb, the backups, the run directory.
//
// For every K: after the run, and where it left a breadcrumb after one more
// start without the fault, the user's settings are as before (contents, modes,
// times), no RustDesk runs, the run directory is gone; and a run that reported
// "stopped" had put the settings back before it said so (they are compared
// when the report arrives, while the instance still holds its lock, so that
// no reaper can have done it instead).
//
// Which K run: PRAVEL_FAULTS=all runs every K (scripts/faults.sh); otherwise
// the K of the teardown and an even spread of the rest, so that the whole
// matrix stays within about ten minutes. Each kind and scope is one test.
// PRAVEL_FAULTS_DEBUG=1 prints the breadcrumb a failed run left and the
// reaper's wait status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "app/catalogue.h"
#include "base/fs.h"
#include "runstate/breadcrumb.h"
#include "runstate/statedir.h"
#include "runstate/teardown.h"
#include "support/appimage.h"
#include "support/fake_console.h"
#include "support/paths.h"
#include "support/tempdir.h"
#include "support/tls_server.h"
#include "support/twin.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeConsole;
using test::present;
using test::snapshot;
using test::TempDir;
using test::Twin;

const std::string kAnswers = "Mario Rossi\nRossi Srl\n+39 02 1234567\nstampante\n";

struct Kind {
  const char* func;
  const char* scope;  // "settings", "breadcrumb", "backups", "rundir"
  int err;
};

std::string kindName(const Kind& k) { return std::string(k.func) + "_" + k.scope; }

// One run's outcome, for the summary.
struct Outcome {
  long k = 0;
  std::string report;  // the last report's status, "" when none
  bool crumbLeft = false;
};

class FaultMatrix : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  // A fresh user and state for one run.
  struct Rig {
    TempDir t;
    std::string home = t.sub("home");
    std::string cache = t.sub("cache");
    std::string root = t.sub("cache/" + std::string(kStateDirName));
    std::string tools = t.sub("tools");
    std::string rustdeskLog = t.sub("rustdesk.log");
    std::string faultLog = t.sub("faults.log");
    std::string userDir = t.sub("home/.config/rustdesk");
    std::string autostart = t.sub("home/.config/autostart/rustdesk.desktop");
    std::map<std::string, std::string> before, entryBefore;

    Rig() {
      for (const auto& d : {home, cache, tools}) EXPECT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
      std::string src = test::sourceDir() + "/tests/standins/tools/";
      for (const char* name : {"pgrep", "ps"})
        test::writeTestFile(joinPath(tools, name), "#!/bin/sh\nexec '" + src + name + "' \"$@\"\n", 0755);
      test::writeTestFile(userDir + "/RustDesk2.toml", "rendezvous_server = 'mine.example'\n", 0600);
      test::writeTestFile(userDir + "/RustDesk.toml", "id = '123456789'\n", 0600);
      test::writeTestFile(userDir + "/RustDesk_local.toml", "remote_id = ''\n", 0600);
      test::writeTestFile(userDir + "/peers/abc.toml", "id = 'abc'\n", 0640);
      test::writeTestFile(userDir + "/run.sh", "#!/bin/sh\n", 0750);
      test::writeTestFile(autostart, "[Desktop Entry]\nName=RustDesk\nExec=rustdesk --tray\n", 0644);
      before = snapshot(userDir);
      entryBefore = snapshot(autostart);
    }

    std::string scopePattern(const std::string& scope) const {
      if (scope == "settings") return userDir + "*";
      if (scope == "breadcrumb") return joinPath(root, kBreadcrumbFile) + "*";
      if (scope == "backups") return root + "/run-*/backup*";
      return root + "/run-*";
    }

    long counted() const {
      std::ifstream in(faultLog);
      std::string word;
      long n = -1;
      in >> word >> n;
      return word == "count" ? n : -1;
    }

    std::vector<pid_t> rustdeskPids() const { return test::rustdeskPids(rustdeskLog); }
  };

  struct Servers {
    FakeConsole console;
    test::TestCert cert;
    std::unique_ptr<test::LocalServer> releases;
    std::string image = test::standinAppImage();
    explicit Servers(const std::string& dir) {
      cert = test::makeSelfSignedCert(dir, {"github.com"});
      releases = test::releaseHost(cert, "/rustdesk.AppImage", image);
      releases->start();
      FakeConsole::Session s;
      s.pollEvery = 0.1;
      console.setSession(s);
    }
  };

  std::vector<std::string> env(const Rig& r, const Servers& s, const std::vector<std::string>& more) const {
    auto e = test::twinEnv(r.home, r.cache, r.t.path(), s.console.baseURL(),
                           {
                               "PRAVEL_TWIN_PASSWD_HOME=" + r.home,
                               "PRAVEL_TWIN_PLATFORM=linux/amd64",
                               "PRAVEL_TWIN_TOOLS=" + r.tools,
                               "PRAVEL_TWIN_TIME_SCALE=0.1",
                               "STANDIN_RUSTDESK_LOG=" + r.rustdeskLog,
                               "STANDIN_RUSTDESK_CHILD=1",
                               "STANDIN_RUSTDESK_ID=987654321",
                               "STANDIN_RUSTDESK_AUTOSTART_FILE=" + r.autostart,
                               "STANDIN_RUSTDESK_USER_CONFIG=" + r.userDir,
                           });
    for (auto& x : test::releaseEnv(*s.releases, s.cert, "/rustdesk.AppImage", s.image)) e.push_back(x);
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }

  // One whole run with the fault armed at `k` (0: count only). Returns the
  // outcome; with `teardownFrom`, the count when the teardown began.
  Outcome runOnce(const Kind& kind, long k, long* teardownFrom = nullptr) {
    SCOPED_TRACE("K=" + std::to_string(k));
    Rig r;
    Servers s(r.t.path());
    Outcome o;
    o.k = k;
    std::vector<std::string> fault = {
        "LD_PRELOAD=" + test::buildDir() + "/libpravel-faults.so",
        std::string("PRAVEL_FAULT_FUNC=") + kind.func,
        "PRAVEL_FAULT_SCOPE=" + r.scopePattern(kind.scope),
        "PRAVEL_FAULT_K=" + std::to_string(k),
        std::string("PRAVEL_FAULT_ERRNO=") + (kind.err == ENOSPC ? "ENOSPC" : kind.err == EACCES ? "EACCES" : "EIO"),
        "PRAVEL_FAULT_LOG=" + r.faultLog,
    };
    s.console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna", true)});
    bool live = false, settingsBackAtReport = true;
    std::string output;
    {
      Twin twin(env(r, s, fault));
      pid_t reaper = 0;
      if (twin.waitOutput("Nome e cognome: ", 20s)) {
        reaper = twin.reaperPid();
        twin.say(kAnswers);
        // Live, or failed before: whichever report comes first.
        eventually([&] { return !s.console.reports().empty() || twin.exitCode(0ms) != -1; }, 60s, 20ms);
        auto reports = s.console.reports();
        live = !reports.empty() && reports.back().status == "started";
        if (live) {
          // The stand-in changed the user's settings at launch (USER_CONFIG).
          EXPECT_NE(snapshot(r.userDir), r.before);
          if (teardownFrom) *teardownFrom = r.counted();
          s.console.setStatuses({FakeConsole::closed()});
          EXPECT_TRUE(eventually([&] { return s.console.reports().size() >= 2; }, 60s, 2ms))
              << s.console.transcript() << twin.output();
          // The instance still holds its lock here: what is on disk is the run's own doing.
          if (s.console.reports().back().status == "stopped") settingsBackAtReport = snapshot(r.userDir) == r.before;
          if (std::getenv("PRAVEL_FAULTS_DEBUG")) {
            auto [c, e] = readFile(joinPath(r.root, kBreadcrumbFile));
            std::fprintf(stderr, "DEBUG crumb after run: %s (%s)\n", c.c_str(), e.text().c_str());
          }
        }
      }
      twin.closeInput();
      twin.exitCode(60s);
      output = twin.output();
      if (reaper > 0) {
        int st = test::reap(reaper, 60s);
        if (std::getenv("PRAVEL_FAULTS_DEBUG")) std::fprintf(stderr, "DEBUG reaper status %d\n", st);
      }
    }
    auto reports = s.console.reports();
    if (!reports.empty()) o.report = reports.back().status;
    EXPECT_TRUE(settingsBackAtReport) << "reported \"stopped\" before the settings were back\n" << output;
    if (o.report == "stopped") {
      EXPECT_EQ(output.find(message("teardown_incomplete")), std::string::npos) << output;
    }
    if (output.find(message("teardown_incomplete")) != std::string::npos) {
      EXPECT_EQ(o.report == "stopped", false) << output;
    }

    // One more start without the fault, where a breadcrumb is left.
    o.crumbLeft = present(joinPath(r.root, kBreadcrumbFile));
    if (o.crumbLeft) {
      EXPECT_NE(o.report, "stopped") << "a run that left its breadcrumb reported success\n" << output;
      EXPECT_EQ(o.report.empty() || o.report == "failed", true) << o.report;
      Twin again(env(r, s, {}));
      EXPECT_TRUE(again.waitOutput("Nome e cognome: ", 60s)) << again.output();
      pid_t reaper = again.reaperPid();
      again.closeInput();
      EXPECT_EQ(again.exitCode(60s), 0) << again.output();
      if (reaper > 0) test::reap(reaper, 60s);
    }
    EXPECT_EQ(snapshot(r.userDir), r.before) << output;
    EXPECT_EQ(snapshot(r.autostart), r.entryBefore);
    EXPECT_FALSE(present(joinPath(r.root, kBreadcrumbFile)));
    EXPECT_EQ(test::runDirIn(r.root), "");
    for (pid_t p : r.rustdeskPids()) {
      EXPECT_FALSE(test::running(p)) << "stand-in RustDesk " << p;
      if (test::running(p)) ::kill(p, SIGKILL);
    }
    if (k == 0) {
      EXPECT_TRUE(live) << "the run without a fault must go live\n" << output;
      o.k = r.counted();
    }
    return o;
  }
};

TEST_P(FaultMatrix, SettingsComeBackAndNoFailureIsReportedAsSuccess) {
  const Kind kind = GetParam();
  long teardownFrom = -1;
  Outcome count = runOnce(kind, 0, &teardownFrom);
  const long total = count.k;
  ASSERT_GT(total, 0) << "no call of this kind within this scope";
  ASSERT_GE(teardownFrom, 0);

  const char* all = std::getenv("PRAVEL_FAULTS");
  std::set<long> ks;
  if (all && std::string(all) == "all") {
    for (long k = 1; k <= total; ++k) ks.insert(k);
  } else {
    for (long k = teardownFrom + 1; k <= total; ++k) ks.insert(k);  // the teardown's
    for (long k = 1; k <= teardownFrom; k += std::max(1L, teardownFrom / 4)) ks.insert(k);  // a spread
    if (teardownFrom > 0) ks.insert(teardownFrom);
    // Bounded: a kind with a long teardown is sampled evenly.
    while (ks.size() > 12) {
      std::set<long> half;
      long i = 0;
      for (long k : ks)
        if (i++ % 2 == 0 || k == total) half.insert(k);
      ks = half;
    }
  }
  int stopped = 0, failed = 0, none = 0, crumbs = 0;
  for (long k : ks) {
    Outcome o = runOnce(kind, k);
    if (o.report == "stopped") ++stopped;
    else if (o.report.empty()) ++none;
    else ++failed;
    if (o.crumbLeft) ++crumbs;
  }
  std::printf("faults %s: %ld calls (teardown from %ld), %zu cases: %d stopped, %d failed, %d not filed, %d "
              "left a breadcrumb\n",
              kindName(kind).c_str(), total, teardownFrom + 1, ks.size(), stopped, failed, none, crumbs);
}

// As a user would meet it: the settings directory cannot be changed for a
// while (chattr +i; root ignores modes). The run ends with "teardown
// incomplete"; a new start that still cannot restore refuses a new request;
// once the directory can be changed again, the next start restores it.
class Obstacle : public FaultMatrix {};

TEST_F(Obstacle, AnUnchangeableSettingsDirectoryIsRestoredOnceItCanBe) {
  Rig r;
  Servers s(r.t.path());
  const std::string incomplete(message("teardown_incomplete"));
  s.console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna", true)});
  bool immutable = false;
  {
    Twin twin(env(r, s, {}));
    ASSERT_TRUE(twin.waitOutput("Nome e cognome: ")) << twin.output();
    pid_t reaper = twin.reaperPid();
    twin.say(kAnswers);
    ASSERT_TRUE(s.console.waitReport("started", 40s)) << s.console.transcript() << twin.output();
    immutable = std::system(("chattr +i '" + r.userDir + "' 2>/dev/null").c_str()) == 0;
    if (immutable) {
      s.console.setStatuses({FakeConsole::closed()});
      EXPECT_TRUE(s.console.waitReports(2, 30s)) << s.console.transcript();
      EXPECT_EQ(s.console.reports().back().status, "failed");
      EXPECT_EQ(s.console.reports().back().detail, "teardown_incomplete");
      EXPECT_TRUE(twin.waitOutput(incomplete)) << twin.output();
    }
    twin.closeInput();
    twin.exitCode(60s);
    if (reaper > 0) test::reap(reaper, 60s);
  }
  if (!immutable) GTEST_SKIP() << "chattr +i is not allowed here: the case cannot be tried";
  EXPECT_TRUE(present(joinPath(r.root, kBreadcrumbFile))) << "the reaper cannot finish either";
  {
    Twin again(env(r, s, {}));
    ASSERT_TRUE(again.waitOutput("Nome e cognome: ")) << again.output();
    pid_t reaper = again.reaperPid();
    int creates = s.console.creates();
    again.say(kAnswers);
    EXPECT_TRUE(again.waitOutput(incomplete)) << again.output();
    EXPECT_EQ(s.console.creates(), creates) << "no request is filed";
    again.closeInput();
    again.exitCode(60s);
    if (reaper > 0) test::reap(reaper, 60s);
  }
  ASSERT_EQ(std::system(("chattr -i '" + r.userDir + "'").c_str()), 0);
  {
    Twin last(env(r, s, {}));
    ASSERT_TRUE(last.waitOutput("Nome e cognome: ")) << last.output();
    pid_t reaper = last.reaperPid();
    last.closeInput();
    EXPECT_EQ(last.exitCode(60s), 0) << last.output();
    if (reaper > 0) test::reap(reaper, 60s);
  }
  EXPECT_EQ(snapshot(r.userDir), r.before);
  EXPECT_FALSE(present(joinPath(r.root, kBreadcrumbFile)));
  EXPECT_EQ(test::runDirIn(r.root), "");
  for (pid_t p : r.rustdeskPids()) EXPECT_FALSE(test::running(p)) << "stand-in RustDesk " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultMatrix,
    ::testing::Values(Kind{"open", "settings", EIO}, Kind{"read", "settings", EIO}, Kind{"readdir", "settings", EIO},
                      Kind{"write", "settings", ENOSPC}, Kind{"rename", "settings", EACCES},
                      Kind{"unlink", "settings", EACCES}, Kind{"utimens", "settings", EIO},
                      Kind{"stat", "settings", EIO}, Kind{"open", "breadcrumb", EIO},
                      Kind{"write", "breadcrumb", ENOSPC}, Kind{"rename", "breadcrumb", EIO},
                      Kind{"read", "backups", EIO}, Kind{"write", "backups", ENOSPC}, Kind{"fsync", "backups", EIO},
                      Kind{"mkdir", "rundir", ENOSPC},
                      Kind{"unlink", "rundir", EIO}),
    [](const auto& info) { return kindName(info.param); });

}  // namespace
}  // namespace pravel
