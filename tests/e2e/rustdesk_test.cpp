// RustDesk as release 1.4.9 behaves, end to end: the twin in text mode with
// the macOS profile and the stand-in RustDesk in its default behaviour (it
// rewrites its secrets file, holds the IPC socket and tells an earlier server
// on it to close, writes system-log noise on standard error, and confirms
// over TCP only the key its rendezvous server has). The relay the
// technician's block names carries the rendezvous port, so RustDesk must get
// the relay server one port above it; a key the rendezvous server does not
// have never makes the session live; and a RustDesk the user runs already
// must neither be closed nor be missed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "engine/fake_net.h"
#include "engine/rustdesk_files.h"
#include "runstate/breadcrumb.h"
#include "runstate/statedir.h"
#include "support/dialogue.h"
#include "support/fake_console.h"
#include "support/paths.h"
#include "support/tempdir.h"
#include "support/twin.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeConsole;
using test::kFormAnswers;
using test::kLivePrefix;
using test::kWatchLine;
using test::present;
using test::running;
using test::Twin;

const std::string kAlreadyOpen = "RustDesk è già aperto su questo computer. Chiudilo e riprova.";
const std::string kRustDeskID = "987654321";
const std::string kRelay = "relay.morvik.example:21116";
const std::string kKeyMismatch =
    "Il server di collegamento Morvik non ha riconosciuto la sessione: il problema è nostro, non del tuo computer. "
    "Chiamaci e lo risolviamo.";

class RustDesk149 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& d : {home, cache, tmp}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    test::writeTestFile(userDir + "/RustDesk2.toml", "rendezvous_server = 'mine.example'\n", 0600);
    userBefore = test::snapshot(userDir);
    releases = test::releaseHost("/rustdesk.dmg", image);
    releases->start();
    FakeConsole::Session s;
    s.pollEvery = 0.1;
    console.setSession(s);
  }

  void TearDown() override {
    EXPECT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); })) << "the reaper did not end";
    test::expectStandinsGone(test::rustdeskPids(rustdeskLog));
    EXPECT_FALSE(present(joinPath(root, kBreadcrumbFile)));
    EXPECT_EQ(test::runDirIn(root), "");
    EXPECT_EQ(test::snapshot(userDir), userBefore);
  }

  std::vector<std::string> env() const {
    return test::twinEnv(home, cache, tmp, console.baseURL(),
                         {
                             "PRAVEL_TWIN_PLATFORM=darwin/amd64",
                             "PRAVEL_TWIN_TOOLS=" + test::sourceDir() + "/tests/standins/tools",
                             "PRAVEL_TWIN_TIME_SCALE=0.1",
                             "PRAVEL_TWIN_ARTIFACT=" + releases->url() + "/rustdesk.dmg " + test::sha256Hex(image),
                             "STANDIN_RUSTDESK_LOG=" + rustdeskLog,
                             "STANDIN_RUSTDESK_RELAY_LOG=" + relayLog,
                             // The rendezvous server has the Console's key.
                             "STANDIN_RUSTDESK_SERVER_KEY=" + std::string(FakeConsole::kKey),
                             "STANDIN_RUSTDESK_REGISTER_LOG=" + registerLog,
                         });
  }

  // The technician takes the request with this start block.
  void technicianStarts(const std::string& relay, const std::string& password,
                        const std::string& key = FakeConsole::kKey) {
    console.setStatuses({FakeConsole::pending(), FakeConsole::activeWith(relay, key, password)});
  }

  std::string configDir() const {
    return test::runDirIn(root) + "/home/Library/Preferences/com.carriez.RustDesk";
  }

  test::TempDir t;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");
  std::string tmp = t.sub("tmp");
  std::string root = t.sub("cache/" + std::string(kStateDirName));
  std::string rustdeskLog = t.sub("rustdesk.log");
  std::string relayLog = t.sub("relay.log");
  std::string registerLog = t.sub("register.log");
  std::string userDir = home + "/Library/Preferences/com.carriez.RustDesk";
  std::string image = test::standinImage("ID=" + kRustDeskID + "\n");
  std::map<std::string, std::string> userBefore;
  FakeConsole console;
  std::unique_ptr<test::LocalServer> releases;
};

// A live session: RustDesk's relay server is one port above the rendezvous
// port; the ID reported is the one on standard output, not a number of the
// noise on standard error; teardown still finds the run's relay where RustDesk
// reached the user's own files, and puts them back.
TEST_F(RustDesk149, LiveSessionWithTheRelayPortAndNoisyIDQuery) {
  technicianStarts(kRelay, FakeConsole::kPassword);
  Twin twin(env());
  twin.say(kFormAnswers);
  ASSERT_TRUE(console.waitReport("started", 30s)) << twin.output() << console.transcript();
  ASSERT_TRUE(twin.waitOutput(kLivePrefix)) << twin.output();
  auto reports = console.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].rustdeskID, kRustDeskID);

  EXPECT_EQ(test::readTestFile(registerLog), "tcp confirmed\n");
  EXPECT_EQ(test::readTestFile(relayLog), "relay.morvik.example:21117\n");
  std::string options = test::readTestFile(configDir() + "/" + kOptionsFile);
  EXPECT_NE(options.find("\nrelay-server = 'relay.morvik.example:21117'\n"), std::string::npos) << options;
  EXPECT_NE(options.find("\ncustom-rendezvous-server = '" + kRelay + "'\n"), std::string::npos) << options;
  // RustDesk has rewritten its secrets file: the password is no longer there
  // in plain text, and the engine still found it set.
  std::string secrets = test::readTestFile(configDir() + "/" + kSecretsFile);
  EXPECT_NE(secrets.find("\npassword = '00"), std::string::npos) << secrets;
  EXPECT_EQ(secrets.find(FakeConsole::kPassword), std::string::npos);
  // RustDesk reaching the user's real configuration while live.
  test::writeTestFile(userDir + "/RustDesk2.toml", "rendezvous_server = '" + kRelay + "'\n", 0600);

  pid_t reaper = twin.reaperPid();
  console.setStatuses({FakeConsole::closed()});
  ASSERT_TRUE(console.waitReport("stopped", 30s)) << console.transcript() << twin.output();
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  if (reaper > 0) test::reap(reaper);
}

// A key the rendezvous server does not have (a wrong entry, or a key rotated
// on the server) is never confirmed: the request ends as a failure once the
// relay wait runs out, with no live screen and no "started" report. RustDesk's
// log names the refused exchange, so the user is told to call and the help
// desk reads its own fault in the report.
TEST_F(RustDesk149, KeyTheServerDoesNotHaveIsAFailureNeverLive) {
  technicianStarts(kRelay, FakeConsole::kPassword, "T2xkS2V5Um90YXRlZE9uVGhlU2VydmVyMDEyMzQ1Njc=");
  Twin twin(env());
  twin.say(kFormAnswers);
  ASSERT_TRUE(console.waitReport("failed", 60s)) << twin.output() << console.transcript();
  EXPECT_TRUE(twin.waitOutput(kKeyMismatch)) << twin.output();
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  auto reports = console.reports();
  ASSERT_EQ(reports.size(), 1u) << console.transcript();
  EXPECT_EQ(reports[0].status, "failed");
  EXPECT_EQ(reports[0].detail, "relay_key_mismatch");
  EXPECT_EQ(twin.output().find(kLivePrefix), std::string::npos) << twin.output();
  EXPECT_EQ(test::readTestFile(registerLog), "tcp key mismatch\n");
  EXPECT_FALSE(test::rustdeskPids(rustdeskLog, "--server").empty()) << "RustDesk was never started";
}

// A password RustDesk would take for one it encrypted never reaches it: the
// block is refused as invalid, and no RustDesk is started.
TEST_F(RustDesk149, PasswordThatLooksEncryptedIsAnInvalidStart) {
  technicianStarts(kRelay, "00q83vEjRdgp2Bm4PDEXk0Ew==");
  Twin twin(env());
  twin.say(kFormAnswers);
  ASSERT_TRUE(console.waitReport("failed", 30s)) << twin.output() << console.transcript();
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  auto reports = console.reports();
  ASSERT_EQ(reports.size(), 1u) << console.transcript();
  EXPECT_EQ(reports[0].detail, "invalid_start");
  EXPECT_TRUE(test::rustdeskPids(rustdeskLog).empty()) << "RustDesk was started";
}

// The user's own RustDesk server, under a name the process check does not
// see, starts while the request waits: its IPC socket shows it, the session
// ends as "RustDesk already open", and it keeps running.
TEST_F(RustDesk149, UsersOwnRustDeskIsNeitherClosedNorMissed) {
  const std::string exe = t.sub("own-remote-desktop");
  test::writeTestFile(exe, test::readTestFile(test::standin("rustdesk")), 0755);
  technicianStarts(kRelay, FakeConsole::kPassword);
  // The technician comes only once the user's RustDesk runs.
  console.setStatuses({FakeConsole::pending()});
  Twin twin(env());
  twin.say(kFormAnswers);
  ASSERT_TRUE(twin.waitOutput(kWatchLine)) << twin.output();

  ProcSpec own;
  own.path = exe;
  own.args = {"--server"};
  own.env = std::vector<std::string>{"HOME=" + home, "STANDIN_RUSTDESK_IPC_BASE=" + tmp,
                                     "STANDIN_RUSTDESK_CONFIRM_MS=never"};
  auto [user, err] = Process::start(own);
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(eventually([&] { return present(tmp + "/RustDesk-" + std::to_string(::geteuid()) + "/ipc"); }));
  technicianStarts(kRelay, FakeConsole::kPassword);

  ASSERT_TRUE(console.waitReport("failed", 30s)) << twin.output() << console.transcript();
  auto reports = console.reports();
  ASSERT_EQ(reports.size(), 1u) << console.transcript();
  EXPECT_EQ(reports[0].detail, "rustdesk_already_running");
  EXPECT_TRUE(twin.waitOutput(kAlreadyOpen)) << twin.output();
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  EXPECT_TRUE(test::rustdeskPids(rustdeskLog, "--server").empty()) << "a private RustDesk was started";
  EXPECT_FALSE(user.exited().wait(Clock::now() + 500ms)) << "the user's RustDesk was closed";

  user.kill(SIGKILL);
  user.exited().wait();
  // The user's own configuration is the user's: put back as it was for the
  // fixture's check (the stand-in rewrote its secrets file there).
  (void)removePath(userDir + "/" + kSecretsFile);
}

}  // namespace
}  // namespace pravel
