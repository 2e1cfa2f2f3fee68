// The fault matrix: whole live runs of the twin (Linux profile, text mode,
// local Console and release host) with the injector preloaded, failing the
// K-th call of one kind within one scope: the user's settings, the
// breadcrumb, the backups, the run directory.
//
// For every K: after the run, and where it left a breadcrumb after one more
// start without the fault, the user's settings are as before (contents, modes
// of files and directories, link targets, times), no RustDesk runs, the run directory is gone; and a run that reported
// "stopped" had put the settings back before it said so (they are compared
// when the report arrives, while the instance still holds its lock, so that
// no reaper can have done it instead).
//
// Which K run: PRAVEL_FAULTS=all runs every K (scripts/faults.sh); otherwise
// the K of the teardown and an even spread of the rest, so that the whole
// matrix stays within about ten minutes. Each kind and scope is one test.
// PRAVEL_FAULTS_DEBUG=1 prints the breadcrumb a failed run left and the
// reaper's wait status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fnmatch.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "app/catalogue.h"
#include "base/fs.h"
#include "runstate/breadcrumb.h"
#include "runstate/statedir.h"
#include "runstate/teardown.h"
#include "support/appimage.h"
#include "support/dialogue.h"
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
using test::kFormAnswers;
using test::present;
using test::snapshot;
using test::TempDir;
using test::Twin;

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

  // A fresh user and state for one run; HOME and the state directory under
  // `disk` (by default the rig's own temporary directory).
  struct Rig {
    TempDir t;
    std::string disk;
    std::string home = disk + "/home";
    std::string cache = disk + "/cache";
    std::string root = cache + "/" + kStateDirName;
    std::string tools = t.sub("tools");
    std::string rustdeskLog = t.sub("rustdesk.log");
    std::string faultLog = t.sub("faults.log");
    std::string userDir = home + "/.config/rustdesk";
    std::string autostart = home + "/.config/autostart/rustdesk.desktop";
    std::map<std::string, std::string> before, entryBefore;

    Rig() : Rig(std::string()) {}
    explicit Rig(const std::string& on) : disk(on.empty() ? t.path() : on) {
      for (const auto& d : {home, cache, tools}) EXPECT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
      std::string src = test::sourceDir() + "/tests/standins/tools/";
      for (const char* name : {"pgrep", "ps"})
        test::writeTestFile(joinPath(tools, name), "#!/bin/sh\nexec '" + src + name + "' \"$@\"\n", 0755);
      test::writeTestFile(userDir + "/RustDesk2.toml", "rendezvous_server = 'mine.example'\n", 0600);
      test::writeTestFile(userDir + "/RustDesk.toml", "id = '123456789'\n", 0600);
      test::writeTestFile(userDir + "/RustDesk_local.toml", "remote_id = ''\n", 0600);
      test::writeTestFile(userDir + "/peers/abc.toml", "id = 'abc'\n", 0640);
      test::writeTestFile(userDir + "/run.sh", "#!/bin/sh\n", 0750);
      // A link and a directory mode, which the stand-in changes too.
      EXPECT_EQ(::symlink("RustDesk2.toml", (userDir + "/current.toml").c_str()), 0);
      EXPECT_EQ(::chmod((userDir + "/peers").c_str(), 0750), 0);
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
    std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);  // to the release host
    explicit Servers(const std::string& dir) {
      cert = test::makeSelfSignedCert(dir, {"github.com"});
      releases = test::releaseHost(cert, "/rustdesk.AppImage", image);
      releases->http().set_logger([n = requests](const auto&, const auto&) { ++*n; });
      releases->start();
      FakeConsole::Session s;
      s.pollEvery = 0.1;
      console.setSession(s);
    }
  };

  // `room`: the bytes the artifact row says a preparation needs (0: none).
  std::vector<std::string> env(const Rig& r, const Servers& s, const std::vector<std::string>& more,
                               long long room = 0) const {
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
    for (auto& x : test::releaseEnv(*s.releases, s.cert, "/rustdesk.AppImage", s.image)) {
      if (room > 0 && x.starts_with("PRAVEL_TWIN_ARTIFACT=")) x += " " + std::to_string(room);
      e.push_back(x);
    }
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
        twin.say(kFormAnswers);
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
    twin.say(kFormAnswers);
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
    again.say(kFormAnswers);
    // Refused before a request exists, so the sentence that needs no code.
    EXPECT_TRUE(again.waitOutput(messagesWithoutCode().at("teardown_incomplete"))) << again.output();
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

// A real full disk: HOME and the state directory on a small tmpfs of their
// own, mounted in a private mount namespace, filled so that the download, the
// backup of the user's settings and the breadcrumb's second write each run
// out of space in turn. Each run ends with a clear error and the report
// "failed"; nothing is left behind and the user's settings are as before.
// Where the namespace or the mount is not allowed, the case says so and is
// skipped.
class FullDisk : public FaultMatrix {
 protected:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kDiskSize = 32u << 20;

  // Runs `body` on a thread of its own, which gets a private mount namespace
  // with a fresh tmpfs at `at` (the thread's children, the twin among them,
  // see it; the rest of the test process does not). "" or why it could not.
  static std::string onOwnDisk(const std::string& at, const std::function<void()>& body) {
    std::string why;
    std::thread th([&] {
      if (::unshare(CLONE_NEWNS) != 0) {
        why = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
        return;
      }
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("making / private: ") + strerror(errno);
        return;
      }
      const std::string opts = "size=" + std::to_string(kDiskSize) + ",mode=0700";
      if (::mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        why = std::string("mount -t tmpfs: ") + strerror(errno);
        return;
      }
      body();
      ::umount2(at.c_str(), MNT_DETACH);
    });
    th.join();
    return why;
  }

  static long long freeBytes(const std::string& dir) {
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) != 0) return -1;
    return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
  }

  // The user's settings grown so that each step's need stands out from the
  // others: a large file for the backup, and many pipes (which a backup
  // cannot hold and the breadcrumb lists, one long name each) for the
  // breadcrumb.
  static void growSettings(Rig& r) {
    test::writeTestFile(r.userDir + "/history.bin", std::string(4u << 20, 'h'), 0600);
    EXPECT_EQ(::mkdir((r.userDir + "/ipc").c_str(), 0700), 0);
    for (int i = 0; i < 400; ++i) {
      std::string name = r.userDir + "/ipc/" + std::to_string(i) + std::string(200, 'p');
      EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0) << name;
    }
    r.before = snapshot(r.userDir);
  }

  // Fills the disk at `disk` until `left` bytes are free.
  static void fillUntil(const std::string& disk, long long left) {
    long long have = freeBytes(disk);
    ASSERT_GT(have, left);
    int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, have - left), 0);
    ::close(fd);
    EXPECT_LE(std::llabs(freeBytes(disk) - left), static_cast<long long>(kPage));
  }

  struct Seen {
    std::string status, detail, output, refused;
    long long usedLive = -1, crumbBytes = -1;
    int downloads = 0;  // requests to the release host
  };

  // One run on the disk at `disk` with `left` bytes free (-1: as it is), to
  // the first report and the end; a run that goes live is closed by the
  // technician. Counts the writes under `disk` and notes the first that the
  // system refused.
  Seen runOn(const std::string& disk, long long left, long long room = 0) {
    Rig r(disk);
    growSettings(r);
    Servers s(r.t.path());
    const long long free0 = freeBytes(disk);
    if (left >= 0) fillUntil(disk, left);
    Seen seen;
    s.console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna", true)});
    {
      Twin twin(env(r, s, {"LD_PRELOAD=" + test::buildDir() + "/libpravel-faults.so", "PRAVEL_FAULT_FUNC=write",
                           "PRAVEL_FAULT_SCOPE=" + disk + "/*", "PRAVEL_FAULT_K=0",
                           "PRAVEL_FAULT_LOG=" + r.faultLog},
                      room));
      EXPECT_TRUE(twin.waitOutput("Nome e cognome: ", 20s)) << twin.output();
      pid_t reaper = twin.reaperPid();
      twin.say(kFormAnswers);
      EXPECT_TRUE(eventually([&] { return !s.console.reports().empty(); }, 60s, 20ms)) << twin.output();
      if (!s.console.reports().empty() && s.console.reports().back().status == "started") {
        seen.usedLive = free0 - freeBytes(disk);
        struct stat st {};
        if (::stat(joinPath(r.root, kBreadcrumbFile).c_str(), &st) == 0) seen.crumbBytes = st.st_size;
        s.console.setStatuses({FakeConsole::closed()});
        EXPECT_TRUE(s.console.waitReports(2, 60s)) << s.console.transcript();
      }
      twin.closeInput();
      EXPECT_EQ(twin.exitCode(60s), 0) << twin.output();
      seen.output = twin.output();
      if (reaper > 0) test::reap(reaper, 60s);
    }
    seen.downloads = *s.requests;
    if (!s.console.reports().empty()) {
      seen.status = s.console.reports().back().status;
      seen.detail = s.console.reports().back().detail;
    }
    std::ifstream log(r.faultLog);
    for (std::string line; std::getline(log, line);)
      if (line.rfind("refused ", 0) == 0) seen.refused = line;
    // Nothing lost, nothing left.
    EXPECT_EQ(snapshot(r.userDir), r.before) << seen.output;
    EXPECT_EQ(snapshot(r.autostart), r.entryBefore);
    EXPECT_FALSE(present(joinPath(r.root, kBreadcrumbFile)));
    EXPECT_EQ(test::runDirIn(r.root), "");
    test::expectStandinsGone(r.rustdeskPids());
    (void)::unlink((disk + "/filler").c_str());
    return seen;
  }
};

TEST_F(FullDisk, EachWriteThatRunsOutOfSpaceEndsClearlyAndLosesNothing) {
  TempDir outer;
  int disks = 0;
  auto disk = [&] {
    std::string d = outer.sub("disk" + std::to_string(disks++));
    EXPECT_EQ(::mkdir(d.c_str(), 0700), 0);
    return d;
  };
  // A whole run with room to spare: how much it needs once live, and how
  // large its breadcrumb is then.
  Seen whole;
  std::string d = disk();
  std::string why = onOwnDisk(d, [&] { whole = runOn(d, -1); });
  if (!why.empty()) GTEST_SKIP() << "a private tmpfs cannot be mounted here (" << why << "): the case cannot be tried";
  ASSERT_EQ(whole.status, "stopped") << whole.output;
  ASSERT_GT(whole.usedLive, 0);
  const long long crumb = (whole.crumbBytes + kPage - 1) / kPage * kPage;
  const long long backup = 4 << 20;
  ASSERT_GE(crumb, 16 * static_cast<long long>(kPage)) << "the breadcrumb must stand out from what follows it";

  const long long image = static_cast<long long>((test::standinAppImage().size() + kPage - 1) / kPage * kPage);
  ASSERT_GE(image, 16 * static_cast<long long>(kPage)) << "the image must stand out from the breadcrumb";
  struct Case {
    const char* step;
    long long left;         // bytes free when the run starts
    const char* detail;     // the report's detail
    const char* refusedAt;  // where the first write was refused (a pattern; "": none was)
    long long room = 0;     // what the artifact row says a preparation needs
  } cases[] = {
      // The row asks for more room than the disk has: told before any download.
      {"room checked before the download", -1, "no_space", "", 2 * static_cast<long long>(kDiskSize)},
      // Room for the first breadcrumb, not for the download.
      {"download", 8 * static_cast<long long>(kPage), "no_space", "*/run-*/download"},
      // Room for the download, and half of the copy that is unpacked.
      {"unpacking", 2 * static_cast<long long>(kPage) + image + image / 2, "no_space", "*/run-*/rustdesk.AppImage"},
      // Room for all before the backup, and half of the backup.
      {"backup", whole.usedLive - crumb - backup / 2, "prepare_failed", "*/run-*/backup/0/*"},
      // Room for all before the breadcrumb's second write, and half of it.
      {"breadcrumb", whole.usedLive - crumb / 2, "prepare_failed", "*/session.json.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Seen seen;
    std::string at = disk();
    ASSERT_EQ(onOwnDisk(at, [&] { seen = runOn(at, c.left, c.room); }), "");
    EXPECT_EQ(seen.status, "failed") << seen.output;
    EXPECT_EQ(seen.detail, c.detail) << seen.output;
    if (*c.refusedAt) {
      EXPECT_EQ(fnmatch(("refused ENOSPC " + std::string(c.refusedAt)).c_str(), seen.refused.c_str(), 0), 0)
          << seen.refused;
    } else {
      EXPECT_EQ(seen.refused, "");
      EXPECT_EQ(seen.downloads, 0) << "the download was tried";
    }
    if (c.detail == std::string("no_space")) {
      EXPECT_NE(seen.output.find("Errore: " + std::string(message("no_space"))), std::string::npos) << seen.output;
    }
    std::printf("full disk, %s: %lld bytes free, %s, report %s/%s\n", c.step, c.left, seen.refused.c_str(),
                seen.status.c_str(), seen.detail.c_str());
    // The run ends on an error line of its own, never on the clean-up's.
    EXPECT_NE(seen.output.find("Errore: "), std::string::npos) << seen.output;
    EXPECT_EQ(seen.output.find(std::string(message("teardown_incomplete"))), std::string::npos) << seen.output;
  }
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
