// Start: backup, breadcrumb, RustDesk's files, the launch, the relay wait and
// the ID queries, against the stand-in RustDesk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "engine/darwin_profile.h"
#include "engine/presence.h"
#include "engine/rustdesk_files.h"
#include "engine_fixture.h"
#include "support/twin.h"

namespace pravel {
namespace {

using test::alive;
using test::exists;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Order kOrder{"relay.example.com:21116", "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=", "Zq8#secret-PW"};

class StartTest : public test::EngineFixture {
 protected:
  std::string guardDir() const { return home + "/Library/Preferences/com.carriez.RustDesk"; }
  std::string scratchDir() const { return scratchBase + "/RustDesk-" + std::to_string(::geteuid()); }

  std::pair<std::string, Error> start(const Context& ctx = Context::background()) {
    return engine->Start(ctx, kOrder);
  }

  // Waits until a stand-in process in `mode` has logged its start; its pid.
  pid_t waitForStart(const std::string& mode) {
    for (int i = 0; i < 2000; ++i) {
      auto s = startsOf(mode);
      if (!s.empty()) return s[0].pid;
      std::this_thread::sleep_for(milliseconds(5));
    }
    ADD_FAILURE() << "no " << mode << " process ever started";
    return 0;
  }
  pid_t waitForServer() { return waitForStart("--server"); }

  // Every file under the test's directory that holds the password.
  std::vector<std::string> filesWithPassword() const {
    std::vector<std::string> out;
    (void)walk(tmp.path(), [&](const std::string& p, const struct stat& st, const Error& err) {
      if (!err && S_ISREG(st.st_mode)) {
        auto [data, rerr] = readFile(p);
        if (!rerr && data.find(kOrder.password) != std::string::npos) out.push_back(p);
      }
      return WalkStep::Continue;
    });
    return out;
  }
};

TEST_F(StartTest, Outcomes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> rustdesk;
    std::map<std::string, std::string> tools;
    std::function<void(Timings&)> tune;
    Error want;            // empty: success with the stand-in's ID
    size_t idQueries;
    bool launched;
    Dur callerLimit = {};  // the caller's context ends after this; zero: never
  } cases[] = {
      {"confirmed at once", {}, {}, nullptr, Error(), 1, true},
      {"confirmed after a delay", {{"CONFIRM_MS", "150"}}, {}, nullptr, Error(), 1, true},
      {"ID from the third query", {{"ID_FROM", "3"}}, {}, nullptr, Error(), 3, true},
      {"no ID", {{"ID", ""}}, {}, nullptr, ErrIDUnavailable, 5, true},
      {"no ID, digits alone on standard error", {{"ID", ""}, {"NOISE", "555666777"}}, {}, nullptr,
       ErrIDUnavailable, 5, true},
      {"the older, simpler RustDesk", {{"SIMPLE", "1"}}, {}, nullptr, Error(), 1, true},
      {"digits in groups only", {{"ID", "123 456 789"}}, {}, nullptr, ErrIDUnavailable, 5, true},
      {"password line lost", {{"DROP_PASSWORD", "1"}}, {}, nullptr, ErrPasswordNotSet, 1, true},
      {"relay never confirms", {{"CONFIRM_MS", "never"}}, {},
       [](Timings& t) { t.relayWait = milliseconds(200); }, ErrRelayUnreachable, 0, true},
      // RustDesk registers over TCP, where the rendezvous server's signed key
      // exchange is checked against the key: only the server's own is confirmed.
      {"the rendezvous server has this key", {{"SERVER_KEY", kOrder.key}}, {}, nullptr, Error(), 1, true},
      // RustDesk logs the refused exchange: the wait ends naming the key.
      {"the rendezvous server has another key", {{"SERVER_KEY", "QW5vdGhlcktleUZvclRoZVNlcnZlcjEyMzQ1Njc4OTA="}},
       {}, [](Timings& t) { t.relayWait = milliseconds(200); }, ErrRelayKeyMismatch, 0, true},
      {"exits before the confirmation", {{"CONFIRM_MS", "never"}, {"EXIT_MS", "50"}}, {}, nullptr,
       ErrRustDeskExited, 0, true},
      {"another RustDesk runs", {}, {{"STANDIN_PGREP_STATUS", "0"}}, nullptr, ErrRustDeskAlreadyRunning, 0,
       false},
      // The listing is cut short with the caller's context, and its reason
      // is the answer: past the listing's own limit it would be "cannot tell".
      {"the caller's context ends during the listing", {}, {{"STANDIN_PGREP_HANG", "1"}},
       [](Timings& t) { t.listingLimit = seconds(20); }, ErrDeadlineExceeded, 0, false, milliseconds(300)},
      // The launch follows: a listing past its own limit cannot tell.
      {"the listing runs past its limit", {}, {{"STANDIN_PGREP_HANG", "1"}},
       [](Timings& t) { t.listingLimit = milliseconds(200); }, ErrRustDeskUnknown, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rustdeskEnv = c.rustdesk;
    toolEnv = c.tools;
    timings = fastTimings();
    if (c.tune) c.tune(timings);
    ASSERT_FALSE(removeAll(rustdeskLog));
    make();
    auto [ctx, cancel] = c.callerLimit == Dur{} ? Context::withCancel(Context::background())
                                                : Context::withTimeout(Context::background(), c.callerLimit);
    testing::internal::CaptureStderr();
    auto [id, err] = start(ctx);
    std::string stderrText = testing::internal::GetCapturedStderr();
    cancel();
    if (!c.want) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(id, "123456789");
    } else {
      EXPECT_EQ(err, c.want) << err.text();
      EXPECT_TRUE(id.empty());
    }
    EXPECT_EQ(startsOf("--get-id").size(), c.idQueries);
    // A slow machine may return from a short relay wait before the launched
    // process has even logged its start.
    pid_t server = c.launched ? waitForServer() : 0;
    EXPECT_EQ(startsOf("--server").size(), c.launched ? 1u : 0u);
    if (c.launched && c.want != ErrRustDeskExited) {
      // Whatever Start answered, RustDesk keeps running until Stop.
      EXPECT_TRUE(alive(server));
      EXPECT_FALSE(engine->Exited().fired());
    }
    if (c.want == ErrRustDeskExited) {
      EXPECT_TRUE(engine->Exited().fired());
    }
    // The password is only ever in RustDesk's secrets file.
    EXPECT_EQ(stderrText.find(kOrder.password), std::string::npos);
    EXPECT_EQ(err.text().find(kOrder.password), std::string::npos);
    for (const auto& f : filesWithPassword()) {
      EXPECT_TRUE(endsWith(f, "/com.carriez.RustDesk/RustDesk.toml")) << f;
    }
    ASSERT_FALSE(engine->Stop());
    if (c.launched) {
      EXPECT_TRUE(engine->Exited().wait(Clock::now() + seconds(10)));
    } else {
      EXPECT_FALSE(engine->Exited().fired());
    }
  }
}

// A RustDesk kept alive by its installed agent refuses the start as it
// refuses the request before it is sent: with the agent named.
TEST_F(StartTest, AnInstalledAgentRefusesAsTheCheckBeforeSending) {
  toolEnv["STANDIN_PGREP_STATUS"] = "0";
  const std::string agents = tmp.sub("LaunchAgents");
  test::writeTestFile(joinPath(agents, kRustDeskAgent), "<plist/>", 0644);
  EngineSettings s = settings();
  s.launchAgentsDir = agents;
  engine = Engine::New(root, s);
  auto [id, err] = start();
  EXPECT_EQ(err, ErrRustDeskAgentRunning) << err.text();
  EXPECT_EQ(RustDeskRefusal(Context::background(), s), err.text());
  EXPECT_TRUE(startsOf("--server").empty());
}

// RustDesk rewrites its secrets file on its first load and again on the key's
// confirmation; the engine's checks read the file as RustDesk leaves it, and
// RustDesk takes the relay server one port above the rendezvous port.
TEST_F(StartTest, ReadsTheFilesAsRustDeskRewritesThem) {
  const std::string relayLog = tmp.sub("relay.log");
  rustdeskEnv["RELAY_LOG"] = relayLog;
  make();
  auto [id, err] = start();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(id, "123456789");
  const std::string config = crumb().runDir + "/home/Library/Preferences/com.carriez.RustDesk";
  std::string secrets = test::readTestFile(config + "/RustDesk.toml");
  EXPECT_NE(secrets.find("\npassword = '00"), std::string::npos) << secrets;
  EXPECT_NE(secrets.find("\nsalt = '"), std::string::npos) << secrets;
  EXPECT_NE(secrets.find("\nkey_confirmed = true\n"), std::string::npos) << secrets;
  EXPECT_NE(secrets.find("\n[keys_confirmed]\n"), std::string::npos) << secrets;
  EXPECT_EQ(secrets.find(kOrder.password), std::string::npos);
  EXPECT_EQ(test::readTestFile(relayLog), "relay.example.com:21117\n");
}

// A password RustDesk takes for one it encrypted is lost on its first save;
// ParseStart refuses such a password, and this is what it spares the user.
TEST_F(StartTest, PasswordThatLooksEncryptedIsLostByRustDesk) {
  make();
  Order o = kOrder;
  o.password = "00q83vEjRdgp2Bm4PDEXk0Ew==";
  ASSERT_TRUE(looksEncrypted(o.password));
  auto [id, err] = engine->Start(Context::background(), o);
  EXPECT_EQ(err, ErrPasswordNotSet) << err.text();
}

// The user's own RustDesk server, whatever its process is called, holds the
// IPC socket; a private server would tell it to close, so Start refuses.
TEST_F(StartTest, UsersOwnServerOnTheIPCSocketIsNeitherClosedNorMissed) {
  // The user's server: the stand-in, with a home of its own, under a name
  // the process-name check does not see (the stand-in pgrep sees nothing).
  const std::string userLog = tmp.sub("user-rustdesk.log");
  const std::string exe = tmp.sub("user-server");
  test::writeTestFile(exe, test::readTestFile(test::standin("rustdesk")), 0755);
  auto userServer = [&] {
    ProcSpec job;
    job.path = exe;
    job.args = {"--server"};
    job.env = std::vector<std::string>{"HOME=" + home, "STANDIN_RUSTDESK_IPC_BASE=" + scratchBase,
                                       "STANDIN_RUSTDESK_LOG=" + userLog};
    auto [proc, err] = Process::start(job);
    EXPECT_FALSE(err) << err.text();
    return proc;
  };
  const std::string socket = scratchDir() + "/ipc";
  Process user = userServer();
  ASSERT_TRUE(test::eventually([&] { return exists(socket); }));
  make();
  auto [id, err] = start();
  EXPECT_EQ(err, ErrRustDeskAlreadyRunning) << err.text();
  EXPECT_TRUE(startsOf("--server").empty());
  EXPECT_FALSE(user.exited().wait(Clock::now() + milliseconds(300)));
  ASSERT_FALSE(engine->Stop());
  EXPECT_FALSE(user.exited().fired());

  // What the refusal prevents: a second server closes the first.
  Process second = userServer();
  EXPECT_TRUE(user.exited().wait(Clock::now() + seconds(10)));
  EXPECT_TRUE(second.exited().wait(Clock::now() + seconds(10)));
  EXPECT_TRUE(WIFEXITED(second.waitStatus()) && WEXITSTATUS(second.waitStatus()) == 0);

  // A socket left behind by a server that is gone counts for nothing.
  ASSERT_TRUE(exists(socket));
  make();
  auto [id2, err2] = start();
  ASSERT_FALSE(err2) << err2.text();
  EXPECT_EQ(id2, "123456789");
}

// The stand-in registers as RustDesk 1.4.9 does: over TCP when "disable-udp"
// is "Y" or a socks proxy is set, and then confirms only the server's key;
// over UDP it confirms any key.
TEST(StandinRegistration, ConfirmsTheKeyAsRustDeskDoes) {
  const std::string base = "rendezvous_server = 'r.example'\n[options]\ncustom-rendezvous-server = 'r.example'\n";
  struct Case {
    const char* name;
    std::string options;
    const char* registered;
  } cases[] = {
      {"UDP, another key", base + "key = 'K1'\n", "udp confirmed"},
      {"UDP, no key at all", base, "udp confirmed"},
      {"disable-udp N", base + "key = 'K1'\ndisable-udp = 'N'\n", "udp confirmed"},
      {"disable-udp Y outside [options]", "disable-udp = 'Y'\n" + base + "key = 'K1'\n", "udp confirmed"},
      {"disable-udp Y, another key", base + "key = 'K1'\ndisable-udp = 'Y'\n", "tcp key mismatch"},
      {"disable-udp Y, the server's key", base + "key = 'S3rv3r'\ndisable-udp = 'Y'\n", "tcp confirmed"},
      {"socks proxy, another key", base + "key = 'K1'\n[socks]\nproxy = '127.0.0.1:1080'\n", "tcp key mismatch"},
      {"socks without a proxy", base + "key = 'K1'\n[socks]\nproxy = ''\n", "udp confirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const std::string config = tmp.sub("home/Library/Preferences/com.carriez.RustDesk");
    ASSERT_FALSE(mkPrivate(config));
    test::writeTestFile(config + "/RustDesk2.toml", c.options, 0600);
    test::writeTestFile(config + "/RustDesk.toml", "password = 'pw-12345678'\n", 0600);
    ASSERT_FALSE(mkPrivate(tmp.sub("ipc")));
    const std::string log = tmp.sub("register.log");
    ProcSpec job;
    job.path = test::standin("rustdesk");
    job.args = {"--server"};
    job.env = std::vector<std::string>{"HOME=" + tmp.sub("home"), "STANDIN_RUSTDESK_IPC_BASE=" + tmp.sub("ipc"),
                                       "STANDIN_RUSTDESK_SERVER_KEY=S3rv3r", "STANDIN_RUSTDESK_REGISTER_LOG=" + log};
    auto [server, err] = Process::start(job);
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(test::eventually([&] { return exists(log); }));
    EXPECT_EQ(test::readTestFile(log), std::string(c.registered) + "\n");
    bool confirmed = endsWith(c.registered, " confirmed");
    if (confirmed) {
      EXPECT_TRUE(test::eventually([&] { return keyConfirmed(config + "/RustDesk.toml"); }));
    }
    // Refused or not, the server goes on running (RustDesk retries).
    EXPECT_FALSE(server.exited().wait(Clock::now() + milliseconds(50)));
    EXPECT_EQ(keyConfirmed(config + "/RustDesk.toml"), confirmed);
    server.kill(SIGKILL);
    EXPECT_TRUE(server.exited().wait(Clock::now() + seconds(10)));
  }
}

TEST_F(StartTest, ConfirmedRelayGoesStraightToTheFirstIDQuery) {
  rustdeskEnv["CONFIRM_MS"] = "200";
  timings.idPause = seconds(60);
  make();
  auto t0 = Clock::now();
  auto [id, err] = start();
  ASSERT_FALSE(err) << err.text();
  EXPECT_LT(Clock::now() - t0, timings.idPause);
  EXPECT_EQ(id, "123456789");
}

TEST_F(StartTest, ExitDuringTheRelayWaitIsSeenWithinOneCheck) {
  rustdeskEnv = {{"CONFIRM_MS", "never"}, {"EXIT_MS", "100"}};
  timings.relayCheck = seconds(60);
  timings.relayWait = seconds(120);
  make();
  auto t0 = Clock::now();
  auto [id, err] = start();
  EXPECT_EQ(err, ErrRustDeskExited) << err.text();
  EXPECT_LT(Clock::now() - t0, timings.relayCheck);
}

TEST_F(StartTest, IDFoundAtTheThirdQueryAfterTwoPauses) {
  rustdeskEnv["ID_FROM"] = "3";
  rustdeskEnv["ID"] = "55566677788";
  timings.idPause = milliseconds(150);
  make();
  auto [id, err] = start();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(id, "55566677788");
  auto queries = startsOf("--get-id");
  ASSERT_EQ(queries.size(), 3u);
  for (size_t i = 1; i < queries.size(); ++i) {
    EXPECT_GE(queries[i].ns - queries[i - 1].ns, std::chrono::nanoseconds(timings.idPause).count()) << i;
  }
}

TEST_F(StartTest, EndedContextDuringTheRelayWaitReturnsItsReasonPromptly) {
  // Spec-sized checks: the wait must wake on the context, not on the next check.
  timings.relayCheck = seconds(1);
  timings.relayWait = seconds(90);
  rustdeskEnv["CONFIRM_MS"] = "never";
  struct Case {
    const char* name;
    bool deadline;
  } cases[] = {{"cancelled", false}, {"deadline", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(removeAll(rustdeskLog));
    make();
    // Prepared beforehand, so that the context can only end once RustDesk runs.
    ASSERT_FALSE(engine->Prepare(Context::background()));
    auto [ctx, cancel] = c.deadline ? Context::withTimeout(Context::background(), seconds(2))
                                    : Context::withCancel(Context::background());
    std::pair<std::string, Error> got;
    TimePoint returned;
    std::thread t([&, ctx = ctx] {
      got = start(ctx);
      returned = Clock::now();
    });
    ASSERT_NE(waitForServer(), 0);
    if (!c.deadline) cancel();
    ASSERT_TRUE(ctx.done().wait(Clock::now() + seconds(10)));
    TimePoint ended = Clock::now();
    t.join();
    EXPECT_EQ(got.second, c.deadline ? ErrDeadlineExceeded : ErrCanceled) << got.second.text();
    EXPECT_LT(returned - ended, timings.relayCheck);
    EXPECT_TRUE(startsOf("--get-id").empty());
    EXPECT_TRUE(alive(startsOf("--server")[0].pid));
    ASSERT_FALSE(engine->Stop());
    EXPECT_TRUE(engine->Exited().wait(Clock::now() + seconds(10)));
  }
}

TEST_F(StartTest, SecondStartLeavesTheRunningProcessAlone) {
  make();
  auto [id, err] = start();
  ASSERT_FALSE(err) << err.text();
  pid_t pid = startsOf("--server")[0].pid;
  auto [id2, err2] = start();
  EXPECT_TRUE(err2.is(ErrLaunchFailed));
  EXPECT_EQ(err2.text(), "launch_failed: gia avviato");
  EXPECT_TRUE(id2.empty());
  EXPECT_EQ(startsOf("--server").size(), 1u);
  EXPECT_TRUE(alive(pid));
  EXPECT_FALSE(engine->Exited().fired());
  EXPECT_FALSE(engine->Prepare(Context::background()));  // launched counts as prepared
}

TEST_F(StartTest, ServerRunsFromTheRunDirectoryInItsOwnGroup) {
  rustdeskEnv["CHILD"] = "1";
  make();
  auto [id, err] = start();
  ASSERT_FALSE(err) << err.text();
  const std::string run = crumb().runDir;
  const std::string exe = darwinExecutable(run);
  ASSERT_NE(waitForStart("--child"), 0);
  auto servers = startsOf("--server");
  auto children = startsOf("--child");
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(children.size(), 1u);
  pid_t pid = servers[0].pid;
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(::getpgid(children[0].pid), pid);
  // Teardown finds RustDesk by the start of its command line.
  for (const auto& s : starts()) {
    EXPECT_EQ(s.argv0, exe) << s.mode;
  }

  std::string environ = test::readTestFile("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> homes;
  for (const auto& e : split(environ, '\0')) {
    if (startsWith(e, "HOME=")) homes.push_back(e);
  }
  EXPECT_EQ(homes, std::vector<std::string>{"HOME=" + run + "/home"});
  char cwd[4096] = {};
  ASSERT_GT(::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_EQ(std::string(cwd), dirName(exe));

  const std::string config = run + "/home/Library/Preferences/com.carriez.RustDesk";
  EXPECT_EQ(test::readTestFile(config + "/RustDesk2.toml"), OptionsTOML(kOrder.relay, kOrder.key));

  ASSERT_FALSE(engine->Stop());
  EXPECT_TRUE(engine->Exited().wait(Clock::now() + seconds(10)));
  for (int i = 0; i < 1000 && alive(children[0].pid); ++i) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_FALSE(alive(children[0].pid));
}

TEST_F(StartTest, BreadcrumbHoldsTheWholeRun) {
  struct Case {
    const char* name;
    bool guardExists;
    bool scratchExists;
  } cases[] = {{"user has a configuration", true, false}, {"user has none, IPC directory exists", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(removeAll(home + "/Library"));
    ASSERT_FALSE(removeAll(scratchDir()));
    if (c.guardExists) test::writeTestFile(guardDir() + "/RustDesk2.toml", "rendezvous_server = 'mine'\n", 0600);
    if (c.scratchExists) {
      ASSERT_EQ(::mkdir(scratchDir().c_str(), 0755), 0);
      ASSERT_EQ(::chmod(scratchDir().c_str(), 0755), 0);
    }
    make();
    auto [id, err] = start();
    ASSERT_FALSE(err) << err.text();
    std::string file = test::readTestFile(joinPath(root, kBreadcrumbFile));
    Breadcrumb b = crumb();
    EXPECT_TRUE(startsWith(b.runDir, root + "/run-"));
    EXPECT_EQ(b.relay, kOrder.relay);
    // RustDesk's directory, then its application state (neither exists here).
    ASSERT_EQ(b.guards.size(), 3u);
    EXPECT_EQ(b.guards[0].dir, guardDir());
    EXPECT_EQ(b.guards[0].backup, b.runDir + "/backup/0");
    EXPECT_EQ(b.guards[0].existed, c.guardExists);
    EXPECT_FALSE(b.guards[0].appState);
    const std::string appState[] = {home + "/Library/Preferences/com.carriez.rustdesk.plist",
                                    home + "/Library/Saved Application State/com.carriez.rustdesk.savedState"};
    for (size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(b.guards[i].dir, appState[i - 1]);
      EXPECT_EQ(b.guards[i].backup, b.runDir + "/backup/" + std::to_string(i));
      EXPECT_TRUE(b.guards[i].appState);
      EXPECT_FALSE(b.guards[i].existed);
    }
    EXPECT_EQ(exists(b.runDir + "/backup/0/RustDesk2.toml"), c.guardExists);
    ASSERT_EQ(b.scratch.size(), 1u);
    EXPECT_EQ(b.scratch[0].dir, scratchDir());
    EXPECT_EQ(b.scratch[0].existed, c.scratchExists);
    // A missing one is made before the launch, private, and recorded as the run's.
    EXPECT_EQ(::access(scratchDir().c_str(), F_OK), 0);
    EXPECT_EQ(file.find("kill_dirs"), std::string::npos);
    EXPECT_EQ(file.find(kOrder.password), std::string::npos);
    EXPECT_EQ(file.find(kOrder.key), std::string::npos);
    ASSERT_FALSE(engine->Stop());
    EXPECT_TRUE(engine->Exited().wait(Clock::now() + seconds(10)));
  }
}

TEST_F(StartTest, FailuresBeforeTheLaunchStartNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& run)> arrange;
    Error want;
    const char* text;  // prefix of the error text
  } cases[] = {
      {"configuration cannot be written",
       [](const std::string& run) { test::writeTestFile(run + "/home", "in the way", 0600); }, ErrPrepareFailed,
       "prepare_failed: config: "},
      {"backup too large",
       [this](const std::string&) {
         test::writeTestFile(guardDir() + "/big", "", 0600);
         ASSERT_EQ(::truncate((guardDir() + "/big").c_str(), (64 << 20) + 1), 0);
       },
       ErrPrepareFailed, "prepare_failed: backup config: configurazione esistente troppo grande per il backup"},
      {"IPC directory is a file", [this](const std::string&) { test::writeTestFile(scratchDir(), "", 0600); },
       ErrUnsafeIPCDir, "unsafe_ipc_dir"},
      {"IPC directory writable by others",
       [this](const std::string&) {
         ASSERT_EQ(::mkdir(scratchDir().c_str(), 0700), 0);
         ASSERT_EQ(::chmod(scratchDir().c_str(), 0777), 0);
       },
       ErrUnsafeIPCDir, "unsafe_ipc_dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(removeAll(home + "/Library"));
    ASSERT_FALSE(removeAll(scratchDir()));
    make();
    ASSERT_FALSE(engine->Prepare(Context::background()));
    const std::string firstCrumb = test::readTestFile(joinPath(root, kBreadcrumbFile));
    c.arrange(crumb().runDir);
    auto [id, err] = start();
    EXPECT_TRUE(err.is(c.want)) << err.text();
    EXPECT_TRUE(startsWith(err.text(), c.text)) << err.text();
    EXPECT_TRUE(startsOf("--server").empty());
    if (c.want == ErrUnsafeIPCDir) {
      EXPECT_EQ(err, ErrUnsafeIPCDir);  // passed on unchanged
      EXPECT_EQ(test::readTestFile(joinPath(root, kBreadcrumbFile)), firstCrumb);
    }
    ASSERT_FALSE(engine->Stop());
    EXPECT_FALSE(engine->Exited().fired());
  }
}

TEST(OthersRunningTest, SeesRustDeskInAnyLetterCase) {
  test::TempDir tmp;
  // A RustDesk the user started: the stand-in under a name in mixed case.
  const std::string exe = tmp.sub("rUsTdEsK");
  test::writeTestFile(exe, test::readTestFile(test::standin("rustdesk")), 0755);
  ProcSpec job;
  job.path = exe;
  job.args = {"--child"};
  job.env = std::vector<std::string>{"HOME=" + tmp.path()};
  auto [proc, err] = Process::start(job);
  ASSERT_FALSE(err) << err.text();
  Tools tools;
  struct stat st {};
  if (::stat(tools.pgrep.c_str(), &st) != 0) tools.pgrep = "/usr/bin/pgrep";
  bool seen = false;
  // The new process shows its name once it has executed.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = OthersRunning(Context::background(), tools, Timings{}) == Seen::Yes;
    if (!seen) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(seen);
  proc.kill(SIGKILL);
  proc.exited().wait();
}

// pgrep's "nothing matched" is the only "no"; a pgrep that is missing or
// fails otherwise cannot tell, and one that does not answer within the
// listing's limit is slow. The caller's context bounds it too: a pgrep left to
// run on would end with "matched".
TEST(OthersRunningTest, APgrepThatFailsOrHangsCannotTell) {
  test::TempDir tmp;
  struct Case {
    const char* name;
    std::string body;  // "" : no such program
    Seen want;
    bool callerEnds = false;  // the caller's context ends, the listing limit is far
  } cases[] = {
      {"matched", "echo 42\nexit 0\n", Seen::Yes},
      {"nothing matched", "exit 1\n", Seen::No},
      {"a syntax error", "exit 2\n", Seen::Unknown},
      {"killed", "kill -9 $$\n", Seen::Unknown},
      {"never answers", "exec sleep 60\n", Seen::Slow},
      {"missing", "", Seen::Unknown},
      {"the caller's context ends", "exec sleep 60\n", Seen::Unknown, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tools tools;
    tools.pgrep = tmp.sub(std::string("pgrep-") + c.name);
    if (!c.body.empty()) test::writeTestFile(tools.pgrep, "#!/bin/sh\n" + c.body, 0755);
    Timings t;
    t.listingLimit = c.callerEnds ? std::chrono::hours(1) : milliseconds(300);
    auto [ctx, cancel] =
        Context::withTimeout(Context::background(), c.callerEnds ? milliseconds(300) : std::chrono::hours(1));
    EXPECT_EQ(OthersRunning(ctx, tools, t), c.want);
    cancel();
  }
}

// Linux: a process of root named rustdesk is RustDesk's system service only
// when its command line's first word is a path root owns, file and directory,
// that nobody else may write, and that resolves to a file named rustdesk too.
// A non-root user cannot read a root process's executable link, and any
// set-uid program started through a link named rustdesk runs as root.
TEST(SystemServiceTest, CountsOnlyARootOwnedRustDesk) {
  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED, NOT PASSED: needs root to make files only root owns";
  test::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string sbin = tmp.sub("sbin"), shared = tmp.sub("shared");
  test::writeTestFile(sbin + "/rustdesk", "", 0755);
  test::writeTestFile(sbin + "/sudo", "", 04755);
  test::writeTestFile(shared + "/rustdesk", "", 0755);
  test::writeTestFile(tmp.sub("user/rustdesk"), "", 0755);
  ASSERT_EQ(::chmod(sbin.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink((sbin + "/sudo").c_str(), (sbin + "/RustDesk").c_str()), 0);
  ASSERT_EQ(::chown(tmp.sub("user").c_str(), 61917, 61917), 0);
  ASSERT_EQ(::chown(tmp.sub("user/rustdesk").c_str(), 61917, 61917), 0);
  struct Case {
    const char* name;
    std::string cmdline;  // as /proc/<pid>/cmdline holds it
    Seen want;
  } cases[] = {
      {"the installed service", sbin + "/rustdesk" + std::string("\0--service\0", 11), Seen::Yes},
      {"a link named rustdesk to sudo", sbin + "/RustDesk" + std::string("\0", 1), Seen::No},
      {"a relative path", std::string("rustdesk\0--service\0", 20), Seen::No},
      {"in a directory everyone may write", shared + "/rustdesk", Seen::No},
      {"a file of the user's", tmp.sub("user/rustdesk"), Seen::No},
      {"another name", sbin + "/sudo", Seen::No},
      {"no command line", "", Seen::No},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proc = tmp.sub(std::string("proc-") + c.name);
    test::writeTestFile(proc + "/4242/cmdline", c.cmdline, 0444);
    Tools tools;
    tools.pgrep = tmp.sub("pgrep");
    test::writeTestFile(tools.pgrep, "#!/bin/sh\necho 4242\nexit 0\n", 0755);
    EXPECT_EQ(SystemServiceRunning(Context::background(), tools, Timings{}, proc), c.want);
  }
  Tools none;
  none.pgrep = tmp.sub("pgrep-none");
  test::writeTestFile(none.pgrep, "#!/bin/sh\nexit 1\n", 0755);
  EXPECT_EQ(SystemServiceRunning(Context::background(), none, Timings{}, tmp.path()), Seen::No);
  none.pgrep = tmp.sub("no-such-pgrep");
  EXPECT_EQ(SystemServiceRunning(Context::background(), none, Timings{}, tmp.path()), Seen::Unknown);
}

// The refusal while a RustDesk this program did not start runs: quitting it
// is the advice, unless an installed RustDesk's LaunchAgent would only start
// its server again. The agent alone, without a server, refuses nothing. A
// listing that cannot tell, and an IPC directory that is not safe, refuse
// with their own codes, the agent notwithstanding; a listing that only ran
// past its limit lets the request go, for Start's own check to decide.
TEST(RefusalTest, AnInstalledAgentIsNamedOnlyWhereItKeepsTheServerAlive) {
  enum class Agent { None, File, Directory };
  struct Case {
    const char* name;
    const char* platformKey;
    int pgrepStatus;  // 0: a RustDesk runs, 1: none, 2: the listing failed, -1: it never answers
    Agent agent;
    bool unsafeIPCDir;
    const char* want;
  } cases[] = {
      {"nothing runs", "darwin/amd64", 1, Agent::None, false, ""},
      {"agent installed, its server not running", "darwin/amd64", 1, Agent::File, false, ""},
      {"the user's RustDesk, no agent", "darwin/amd64", 0, Agent::None, false, "rustdesk_already_running"},
      {"the agent's server", "darwin/amd64", 0, Agent::File, false, "rustdesk_agent_running"},
      {"a directory by the agent's name", "darwin/arm64", 0, Agent::Directory, false, "rustdesk_already_running"},
      {"Linux has no such agent", "linux/amd64", 0, Agent::File, false, "rustdesk_already_running"},
      {"a listing that cannot tell", "darwin/amd64", 2, Agent::File, false, "rustdesk_unknown"},
      {"a listing past its limit", "darwin/amd64", -1, Agent::None, false, ""},
      {"a listing past its limit, Linux's system service check too", "linux/amd64", -1, Agent::None, false, ""},
      {"an IPC directory others may write", "darwin/amd64", 1, Agent::File, true, "unsafe_ipc_dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    EngineSettings s;
    s.platformKey = c.platformKey;
    s.scratchBase = tmp.sub("scratch");
    s.environ = std::vector<std::string>{"HOME=" + tmp.sub("home")};
    s.passwdHome = tmp.sub("home");
    s.launchAgentsDir = tmp.sub("LaunchAgents");
    s.tools.pgrep = tmp.sub("pgrep");
    test::writeTestFile(s.tools.pgrep,
                        c.pgrepStatus < 0 ? "#!/bin/sh\nexec sleep 60\n"
                                          : "#!/bin/sh\nexit " + std::to_string(c.pgrepStatus) + "\n",
                        0755);
    s.timings.listingLimit = milliseconds(200);
    if (c.unsafeIPCDir) {
      const std::string ipc = scratchDir(s.scratchBase, ::geteuid());
      ASSERT_FALSE(mkdirAll(ipc, 0700));
      ASSERT_EQ(::chmod(ipc.c_str(), 0777), 0);
    }
    const std::string agent = joinPath(s.launchAgentsDir, kRustDeskAgent);
    if (c.agent == Agent::File) test::writeTestFile(agent, "<plist/>", 0644);
    if (c.agent == Agent::Directory) {
      ASSERT_FALSE(mkdirAll(agent, 0755));
    }
    EXPECT_EQ(RustDeskRefusal(Context::background(), s), c.want);
  }
}

// RustDesk keeps its IPC directory per user: another user's never blocks a request.
TEST(OthersRunningTest, IgnoresAnotherUsersRustDesk) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  test::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string exe = tmp.sub("RustDesk");
  test::writeTestFile(exe, test::readTestFile(test::standin("rustdesk")), 0755);
  const std::string other = "61917";
  ProcSpec job;
  job.path = "/usr/bin/setpriv";
  job.args = {"--reuid=" + other, "--regid=" + other, "--clear-groups", exe, "--child"};
  job.env = std::vector<std::string>{"HOME=" + tmp.path()};
  auto [proc, err] = Process::start(job);
  ASSERT_FALSE(err) << err.text();
  Tools tools;
  struct stat st {};
  if (::stat(tools.pgrep.c_str(), &st) != 0) tools.pgrep = "/usr/bin/pgrep";
  const std::string seenAsOther = tools.pgrep + " -U " + other + " -x RustDesk >/dev/null";
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    started = std::system(seenAsOther.c_str()) == 0;
    if (!started) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(started) << "the other user's RustDesk never showed";
  // The check runs as a third uid: as root it would count the RustDesk stand-ins
  // of tests running beside this one, which are root's own. This binary runs
  // again as that uid, only the case below, which asks the question.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string user = "61918";
  ProcSpec ask;
  ask.path = "/usr/bin/setpriv";
  ask.args = {"--reuid=" + user, "--regid=" + user, "--clear-groups", self,
              "--gtest_filter=OthersRunningTest.AskedAsTheUser"};
  ask.env = std::vector<std::string>{"PRAVEL_ASK_OTHERS_RUNNING=" + tools.pgrep};
  RunResult asked = runCapture(Context::background(), ask, std::chrono::seconds(2));
  EXPECT_TRUE(asked.exitedZero()) << asked.output;
  EXPECT_NE(asked.output.find("[  PASSED  ] 1 test"), std::string::npos) << asked.output;
  proc.kill(SIGKILL);
  proc.exited().wait();
}

// Run only by the case above, as an unprivileged user: no RustDesk of this user
// runs, so another user's must not count.
TEST(OthersRunningTest, AskedAsTheUser) {
  const char* pgrep = std::getenv("PRAVEL_ASK_OTHERS_RUNNING");
  if (!pgrep) GTEST_SKIP() << "run by IgnoresAnotherUsersRustDesk as another user";
  Tools tools;
  tools.pgrep = pgrep;
  EXPECT_EQ(OthersRunning(Context::background(), tools, Timings{}), Seen::No);
}

}  // namespace
}  // namespace pravel
