// The window mode end to end: the twin without -cli on the test run's X
// display (Xvfb), the local Console, the stand-in macOS tools and RustDesk,
// and the release served over HTTPS on 127.0.0.1. The test acts as the user:
// it types the form into the real window and closes it with its close button
// while the session is live.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "engine/fake_net.h"
#include "runstate/statedir.h"
#include "support/fake_console.h"
#include "support/page_pixels.h"
#include "support/paths.h"
#include "support/tempdir.h"
#include "support/tls_server.h"
#include "support/twin.h"
#include "support/x11.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeConsole;
using test::formReady;
using test::primaryButtonRows;
using test::present;
using test::running;
using test::TempDir;
using test::Twin;

constexpr const char* kTitle = "Morvik Pravel";
// How often the X server is asked while a window or its drawing is awaited.
constexpr Dur kScreenPoll = std::chrono::milliseconds(10);

// Saves the window's picture as <build>/screenshots/<name>.png (test output).
void screenshot(const std::string& name) {
  std::string dir = test::buildDir() + "/screenshots";
  ::mkdir(dir.c_str(), 0755);
  ProcSpec job;
  job.path = "/usr/bin/import";
  job.args = {"-window", kTitle, dir + "/" + name + ".png"};
  (void)runCapture(Context::background(), job, 5s);
}

class WindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the test script runs these under xvfb-run)";
    ASSERT_TRUE(test::keepDisplayOpen());
    ASSERT_EQ(test::shownWindowsTitled(kTitle), 0) << "a window of an earlier test is still open";
    for (const auto& d : {home, cache, state}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    image = test::standinImage();
    cert = test::makeSelfSignedCert(t.path(), {"github.com"});
    releases = test::releaseHost(cert, "/rustdesk.dmg", image);
    releases->start();
    FakeConsole::Session s;
    s.pollEvery = 0.1;
    console.setSession(s);
  }

  void TearDown() override {
    // The watchdog the twin started recovers once the twin is gone and then
    // ends; wait for it so that it never works in a removed directory.
    EXPECT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home + std::string(1, '\0')).empty(); }, 20s))
        << "the reaper did not end";
  }

  std::vector<std::string> env() const {
    auto e = test::twinEnv(home, cache, t.path(), console.baseURL(),
                           {
                               "PRAVEL_TWIN_PLATFORM=darwin/amd64",
                               "PRAVEL_TWIN_TOOLS=" + test::sourceDir() + "/tests/standins/tools",
                               "PRAVEL_TWIN_TIME_SCALE=0.1",
                               "STANDIN_STATE=" + state,
                               "STANDIN_RUSTDESK_LOG=" + rustdeskLog,
                           });
    for (auto& x : test::releaseEnv(*releases, cert, "/rustdesk.dmg", image)) e.push_back(x);
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
      if (const char* v = std::getenv(name)) e.push_back(std::string(name) + "=" + v);
    return e;
  }

  // The stand-in RustDesk servers started so far.
  std::vector<pid_t> rustdeskPids() const { return test::rustdeskPids(rustdeskLog); }

  std::string runDir() const { return test::runDirIn(root); }

  // Waits until the twin's window shows the form, and files the request
  // through it as a user would.
  void fileRequest(Twin& twin) {
    ASSERT_TRUE(eventually([] { return test::shownWindowsTitled(kTitle) == 1; }, 60s, kScreenPoll)) << twin.output();
    ASSERT_TRUE(eventually(formReady, 60s, kScreenPoll)) << "the form was not drawn";
    // The focus is in the first field; Return submits the form.
    ASSERT_TRUE(test::typeInto(kTitle, "Mario Rossi\tRossi Srl\t021234567\n"));
    ASSERT_TRUE(console.waitCreates(1, 30s)) << console.transcript() << twin.output();
  }

  TempDir t;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");
  std::string state = t.sub("standin-state");
  std::string root = t.sub("cache/" + std::string(kStateDirName));
  std::string rustdeskLog = t.sub("rustdesk.log");
  std::string image;
  FakeConsole console;
  test::TestCert cert;
  std::unique_ptr<test::LocalServer> releases;
};

TEST_F(WindowEndToEnd, ClosingTheWindowWhileLiveEndsTheSessionAndExitsZero) {
  console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna Bianchi", true)});
  Twin twin(env(), {}, false);
  fileRequest(twin);
  if (HasFatalFailure()) return;
  auto req = console.requests();
  ASSERT_FALSE(req.empty());
  EXPECT_NE(req[0].body.find("\"Mario Rossi\""), std::string::npos) << req[0].body;
  EXPECT_NE(req[0].body.find("\"Rossi Srl\""), std::string::npos) << req[0].body;

  ASSERT_TRUE(console.waitReport("started", 60s)) << console.transcript() << twin.output();
  std::string run = runDir();
  ASSERT_FALSE(run.empty());
  auto servers = rustdeskPids();
  ASSERT_FALSE(servers.empty());
  // Test output: the live screen as the user sees it.
  std::this_thread::sleep_for(1s);
  screenshot("e2e-live");

  auto closedAt = Clock::now();
  ASSERT_EQ(test::closeWindowTitled(kTitle), 1);
  // The window goes at once, before the session has ended.
  EXPECT_TRUE(eventually([] { return test::shownWindowsTitled(kTitle) == 0; }, 5s, kScreenPoll));
  EXPECT_EQ(twin.exitCode(20s), 0) << twin.output();
  EXPECT_LT(Clock::now() - closedAt, 20s);

  // Ended as closed by the user: reported as stopped, nothing left running.
  auto reports = console.reports();
  ASSERT_FALSE(reports.empty()) << console.transcript();
  EXPECT_EQ(reports.back().status, "stopped") << console.transcript();
  for (pid_t p : servers) EXPECT_FALSE(running(p)) << "stand-in RustDesk " << p;
  EXPECT_FALSE(present(run));
  // No diagnostic, and no secret anywhere in what the program wrote.
  std::string out = twin.output();
  EXPECT_EQ(out.find("morvik-pravel:"), std::string::npos) << out;
  EXPECT_EQ(out.find(FakeConsole::kPassword), std::string::npos);
  EXPECT_EQ(out.find("tok-0123456789"), std::string::npos);
}

// After the technician has closed the session, the end screen's close button
// (reached from the keyboard as a user would: the focus starts on its first
// button) closes the window, and the program exits 0.
TEST_F(WindowEndToEnd, TheEndScreensCloseButtonEndsTheProgram) {
  console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna Bianchi", true)});
  Twin twin(env(), {}, false);
  fileRequest(twin);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(console.waitReport("started", 60s)) << console.transcript() << twin.output();
  console.setStatuses({FakeConsole::closed()});
  ASSERT_TRUE(console.waitReport("stopped", 30s)) << console.transcript() << twin.output();
  // The live screen's red stop button gives way to the end screen, which has
  // none; the window stays open until the user closes it.
  int top = 0, bottom = 0;
  ASSERT_TRUE(eventually([&] { return !primaryButtonRows(&top, &bottom); }, 20s, kScreenPoll))
      << "the end screen was not drawn";
  std::this_thread::sleep_for(500ms);
  screenshot("e2e-end");
  EXPECT_EQ(test::shownWindowsTitled(kTitle), 1);

  auto pressedAt = Clock::now();
  ASSERT_TRUE(test::typeInto(kTitle, "\t\n"));
  EXPECT_TRUE(eventually([] { return test::shownWindowsTitled(kTitle) == 0; }, 10s, kScreenPoll));
  EXPECT_EQ(twin.exitCode(20s), 0) << twin.output();
  EXPECT_LT(Clock::now() - pressedAt, 20s);
  // Nothing more was reported: the session had already ended.
  EXPECT_EQ(console.reports().back().status, "stopped") << console.transcript();
  EXPECT_EQ(runDir(), "");
  EXPECT_EQ(twin.output().find("morvik-pravel:"), std::string::npos) << twin.output();
}

TEST_F(WindowEndToEnd, ClosingTheWindowWhileWaitingCancelsTheRequest) {
  console.setStatuses({FakeConsole::pending()});
  Twin twin(env(), {}, false);
  fileRequest(twin);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(console.waitGets(2, 30s)) << console.transcript();
  // Test output: the screen once the form has gone from it (painting may lag
  // behind the page on a busy machine).
  eventually([] { return !formReady(); }, 10s, kScreenPoll);
  screenshot("e2e-wait");

  ASSERT_EQ(test::closeWindowTitled(kTitle), 1);
  EXPECT_EQ(twin.exitCode(20s), 0) << twin.output();
  ASSERT_TRUE(console.waitReport("cancelled", 5s)) << console.transcript();
  EXPECT_EQ(runDir(), "");
}

// Without a usable window module beside the executable, -probe says why on one
// line and exits 1, and the window mode fails the way a window that cannot be
// opened does: the reason, then the sentence (also the system's alert on a
// Mac), exit 0. A module the group may write is refused before it is opened,
// with the sentence that asks for the program to be installed again. Needs no
// display: the module never loads.
TEST(WindowModule, MissingOrBrokenModuleIsAClearFailure) {
  const std::string library = test::readTestFile(test::buildDir() + "/morvik-pravel-net.so");
  const std::string notOpened = "morvik-pravel: Impossibile aprire la finestra di Morvik Pravel.\n";
  const std::string installAgain =
      "morvik-pravel: Morvik Pravel è installato in un modo che permette ad altri di modificarlo: per sicurezza non "
      "posso continuare. Chiedi a chi gestisce questo computer di installarlo di nuovo.\n";
  struct Case {
    const char* name;
    std::string module;  // content of morvik-pravel-ui.so beside the twin; "" for none
    mode_t mode;
    std::string probeLine;
    std::string sentence;
  } cases[] = {
      {"no module", "", 0755, "morvik-pravel: modulo della finestra non caricato: ", notOpened},
      {"not a library", "this is not a library\n", 0755, "morvik-pravel: modulo della finestra non caricato: ",
       notOpened},
      {"library without the factory", library, 0755, "morvik-pravel: modulo della finestra non valido: ", notOpened},
      {"a module its group may write", library, 0775,
       "morvik-pravel: modulo della finestra non caricato: unsafe_install: mode of ", installAgain},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    std::string exe = t.sub("bin/pravel-twin");
    test::writeTestFile(exe, test::readTestFile(test::buildDir() + "/pravel-twin"), 0755);
    if (!c.module.empty()) {
      test::writeTestFile(t.sub("bin/morvik-pravel-ui.so"), c.module, c.mode);
      ASSERT_EQ(::chmod(t.sub("bin/morvik-pravel-ui.so").c_str(), c.mode), 0);
    }
    ASSERT_EQ(::mkdir(t.sub("home").c_str(), 0700), 0);
    std::vector<std::string> env =
        test::twinEnv(t.sub("home"), t.sub("home/cache"), t.path(), "http://127.0.0.1:9", {});

    test::Finished probe = test::runApart(exe, {"-probe"}, env);
    EXPECT_EQ(probe.status, 1);
    EXPECT_EQ(probe.out, "");
    EXPECT_EQ(probe.err.rfind(c.probeLine, 0), 0u) << probe.err;
    EXPECT_EQ(std::count(probe.err.begin(), probe.err.end(), '\n'), 1) << probe.err;
    // -probe touches no state.
    EXPECT_FALSE(present(t.sub("home/cache")));

    test::Finished window = test::runApart(exe, {}, env);
    EXPECT_EQ(window.status, 0);
    EXPECT_EQ(window.out, "");
    EXPECT_EQ(window.err.rfind(c.probeLine, 0), 0u) << window.err;
    EXPECT_TRUE(window.err.ends_with("\n" + c.sentence)) << window.err;
    EXPECT_EQ(std::count(window.err.begin(), window.err.end(), '\n'), 2) << window.err;
    // The reaper the window mode started ends once the twin has gone.
    std::string marker = "XDG_CACHE_HOME=" + t.sub("home/cache") + std::string(1, '\0');
    EXPECT_TRUE(eventually([&] { return test::reapersOf(marker).empty(); }, 20s));
  }
}

}  // namespace
}  // namespace pravel
