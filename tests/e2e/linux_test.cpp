// Linux end to end: the twin with a Linux platform key in text mode, against
// the local Console and a local release host serving the stand-in AppImage.
// A request reaches "live" and reports RustDesk's ID; after the technician
// closes, or after the program is killed and its reaper recovers, nothing
// runs under the run directory, the run directory and the breadcrumb are gone,
// and the user's RustDesk directory and autostart entry are byte for byte as
// before. The twin's password database names the test's home as the user's
// (tests/twin/passwd.cpp), so that the machine user's files are never touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "app/catalogue.h"
#include "base/fs.h"
#include "base/strings.h"
#include "engine/fake_net.h"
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
using test::reap;
using test::running;
using test::snapshot;
using test::TempDir;
using test::Twin;

// PRETTY_NAME of this machine's os-release, read plainly (Debian's is quoted
// and has no escapes).
std::string osReleaseName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (startsWith(line, "PRETTY_NAME=\"") && endsWith(line, "\"")) return line.substr(13, line.size() - 14);
  }
  return "Linux";
}

class LinuxEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Orphans of a killed twin (its reaper, its RustDesk) become children of
    // this process, so that their ends can be awaited and collected.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  void SetUp() override {
    for (const auto& d : {home, cache, tools}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    std::string src = test::sourceDir() + "/tests/standins/tools/";
    for (const char* name : {"pgrep", "ps"})
      test::writeTestFile(joinPath(tools, name), "#!/bin/sh\nexec '" + src + name + "' \"$@\"\n", 0755);
    cert = test::makeSelfSignedCert(t.path(), {"github.com"});
    releases = test::releaseHost(cert, "/rustdesk.AppImage", image);
    releases->start();
    FakeConsole::Session s;
    s.pollEvery = 0.1;
    console.setSession(s);
  }

  void TearDown() override {
    releases.reset();
    test::expectStandinsGone(rustdeskPids());
  }

  // The user's own RustDesk files and autostart entry.
  void userFiles() {
    test::writeTestFile(userDir() + "/RustDesk2.toml", "rendezvous_server = 'mine.example'\n", 0600);
    test::writeTestFile(userDir() + "/peers/abc.toml", "id = 'abc'\n", 0640);
    test::writeTestFile(autostart, "[Desktop Entry]\nName=RustDesk\nExec=rustdesk --tray\n", 0644);
    before = snapshot(userDir());
    entryBefore = snapshot(autostart);
    ASSERT_EQ(entryBefore.size(), 1u);
  }

  std::string userDir() const { return xdg.empty() ? home + "/.config/rustdesk" : xdg + "/rustdesk"; }

  std::vector<std::string> env() const {
    auto e = test::twinEnv(home, cache, t.path(), console.baseURL(),
                           {
                               "PRAVEL_TWIN_PASSWD_HOME=" + home,
                               "PRAVEL_TWIN_PLATFORM=linux/amd64",
                               "PRAVEL_TWIN_TOOLS=" + tools,
                               "PRAVEL_TWIN_TIME_SCALE=0.1",
                               "STANDIN_RUSTDESK_LOG=" + rustdeskLog,
                               "STANDIN_RUSTDESK_CHILD=1",
                               "STANDIN_RUSTDESK_ID=987654321",
                               "STANDIN_RUSTDESK_AUTOSTART_FILE=" + autostart,
                           });
    for (auto& x : test::releaseEnv(*releases, cert, "/rustdesk.AppImage", image)) e.push_back(x);
    if (!xdg.empty()) e.push_back("XDG_CONFIG_HOME=" + xdg);
    for (const auto& x : extra) e.push_back(x);
    return e;
  }

  // Files a request and waits until it is live; returns its run directory.
  std::string goLive(Twin& twin) {
    console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna", true)});
    EXPECT_TRUE(twin.waitOutput("Nome e cognome: ")) << twin.output();
    twin.say(kFormAnswers);
    EXPECT_TRUE(console.waitReport("started", 40s)) << console.transcript() << twin.output();
    EXPECT_TRUE(eventually([&] { return rustdeskPids().size() >= 2; }));
    return runDir();
  }

  void expectNothingLeft(const std::string& run) {
    EXPECT_FALSE(run.empty());
    EXPECT_TRUE(pidsUnder(Context::background(), "/bin/ps", run).first.empty());
    for (pid_t p : rustdeskPids()) EXPECT_FALSE(running(p)) << "stand-in RustDesk " << p;
    EXPECT_FALSE(present(run));
    EXPECT_FALSE(present(joinPath(root, kBreadcrumbFile)));
    EXPECT_EQ(runDir(), "");
    EXPECT_EQ(snapshot(userDir()), before);
    EXPECT_EQ(snapshot(autostart), entryBefore);
  }

  std::string runDir() const { return test::runDirIn(root); }

  std::vector<pid_t> rustdeskPids() const { return test::rustdeskPids(rustdeskLog); }
  std::vector<std::string> rustdeskArgv0s() const {
    std::vector<std::string> out;
    std::ifstream in(rustdeskLog);
    std::string ns, pid, mode, argv0;
    while (in >> ns >> pid >> mode >> argv0) out.push_back(argv0);
    return out;
  }

  TempDir t;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");
  std::string root = t.sub("cache/" + std::string(kStateDirName));
  std::string tools = t.sub("tools");
  std::string rustdeskLog = t.sub("rustdesk.log");
  std::string autostart = t.sub("home/.config/autostart/rustdesk.desktop");
  std::string xdg;                 // the user's XDG_CONFIG_HOME, "" when unset
  std::vector<std::string> extra;  // more environment
  std::string image = test::standinAppImage();
  std::map<std::string, std::string> before, entryBefore;
  FakeConsole console;
  test::TestCert cert;
  std::unique_ptr<test::LocalServer> releases;
};

class TechnicianCloses : public LinuxEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(TechnicianCloses, NothingIsLeft) {
  if (GetParam()) xdg = t.sub("xdg");
  userFiles();
  Twin twin(env());
  std::string run = goLive(twin);
  ASSERT_FALSE(run.empty());
  auto reports = console.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().rustdeskID, "987654321");
  EXPECT_TRUE(twin.waitOutput("SESSIONE ATTIVA: Anna")) << twin.output();
  // The request named this system as os-release does.
  auto reqs = console.requests();
  ASSERT_FALSE(reqs.empty());
  auto body = nlohmann::json::parse(reqs.front().body, nullptr, false);
  EXPECT_EQ(body["host"]["os"], osReleaseName()) << reqs.front().body;
  // Every RustDesk process ran from the extracted image in the run directory.
  for (const auto& a : rustdeskArgv0s()) EXPECT_TRUE(startsWith(a, run + "/squashfs-root/")) << a;
  // While live the entry is gone, as RustDesk's server removes it.
  EXPECT_FALSE(present(autostart));
  pid_t reaper = twin.reaperPid();

  console.setStatuses({FakeConsole::closed()});
  EXPECT_TRUE(console.waitReport("stopped", 30s)) << console.transcript() << twin.output();
  EXPECT_TRUE(eventually([&] { return !present(run); })) << twin.output();
  expectNothingLeft(run);
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  if (reaper > 0) {
    int st = reap(reaper);
    EXPECT_TRUE(test::endedWell(st)) << "reaper wait status " << st;
  }
  expectNothingLeft(run);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TechnicianCloses, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "XdgConfigHome" : "HomeConfig"; });

// RustDesk starts its children through its executable's path with links
// resolved: with the state directory reached through a symbolic link, the
// processes show up under the resolved path. The state directory is resolved
// once at start-up, so the reaper of a killed instance, which finds them by
// that path alone, finds them.
TEST_F(LinuxEndToEnd, StateDirectoryBehindALinkIsCleanedUnderItsRealPath) {
  const std::string link = t.sub("cache-link");
  ASSERT_EQ(::symlink(cache.c_str(), link.c_str()), 0);
  cache = link;
  root = link + "/" + kStateDirName;
  userFiles();
  Twin twin(env());
  std::string run = goLive(twin);
  ASSERT_FALSE(run.empty());
  char real[4096];
  ASSERT_NE(::realpath(run.c_str(), real), nullptr);
  const std::string canonical = real;
  ASSERT_NE(canonical, run);
  for (const auto& a : rustdeskArgv0s()) EXPECT_TRUE(startsWith(a, canonical + "/squashfs-root/")) << a;
  EXPECT_GE(pidsUnder(Context::background(), "/bin/ps", canonical).first.size(), 2u);
  pid_t reaper = twin.reaperPid();
  ASSERT_GT(reaper, 0);
  twin.kill9();
  int st = reap(reaper);
  ASSERT_NE(st, -1) << "the reaper did not finish";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "reaper wait status " << st;
  expectNothingLeft(canonical);
}

TEST_F(LinuxEndToEnd, KilledWhileLiveTheReaperCleans) {
  userFiles();
  Twin twin(env());
  std::string run = goLive(twin);
  ASSERT_FALSE(run.empty());
  // RustDesk reaching the user's real configuration while live.
  test::writeTestFile(userDir() + "/RustDesk2.toml", "rendezvous_server = '" + std::string(FakeConsole::kRelay) + "'\n",
                      0600);
  test::writeTestFile(userDir() + "/peers/new.toml", "id = 'new'\n", 0600);
  pid_t reaper = twin.reaperPid();
  ASSERT_GT(reaper, 0);
  twin.kill9();
  int st = reap(reaper);
  ASSERT_NE(st, -1) << "the reaper did not finish";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "reaper wait status " << st;
  expectNothingLeft(run);
}

TEST_F(LinuxEndToEnd, WaylandNoticeInTextMode) {
  const std::string notice = "ATTENZIONE: " + std::string(message("wayland"));
  struct Case {
    const char* name;
    std::string platform;
    std::vector<std::string> env;
    bool shown;
  } cases[] = {
      {"Wayland session", "linux/amd64", {"XDG_SESSION_TYPE=wayland"}, true},
      {"Wayland display only", "linux/amd64", {"WAYLAND_DISPLAY=wayland-0"}, true},
      {"X11 session", "linux/amd64", {"XDG_SESSION_TYPE=x11", "DISPLAY=:0"}, false},
      {"macOS key", "darwin/amd64", {"XDG_SESSION_TYPE=wayland"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    extra = c.env;
    extra.push_back("PRAVEL_TWIN_PLATFORM=" + c.platform);
    std::vector<std::string> e = env();
    // The later platform entry wins for getenv only if the earlier one is gone.
    e.erase(std::find(e.begin(), e.end(), std::string("PRAVEL_TWIN_PLATFORM=linux/amd64")));
    Twin twin(e);
    ASSERT_TRUE(twin.waitOutput("Nome e cognome: ")) << twin.output();
    EXPECT_EQ(twin.output().find(notice) != std::string::npos, c.shown) << twin.output();
    pid_t reaper = twin.reaperPid();
    twin.closeInput();
    EXPECT_EQ(twin.exitCode(), 0) << twin.output();
    if (reaper > 0) reap(reaper);
  }
}

}  // namespace
}  // namespace pravel
