// Another local user, end to end: the twin runs as one unprivileged uid (the
// user), a second one plays the attacker and a third owns a copied
// installation, all through `setpriv --reuid --regid --clear-groups` (no
// accounts needed). With the test Console, the
// stand-in RustDesk and the stand-in macOS tools, each case tries one attack
// and then checks that the user's canary files and their modes are intact,
// that no request was refused because of another user's process, that the
// teardown did not fail, and that nothing of the run is left.
//
// The suite needs root (to become both uids); without it every case says so
// and is skipped, never passed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "net/loader.h"
#include "runstate/breadcrumb.h"
#include "runstate/statedir.h"
#include "runstate/teardown.h"
#include "support/dialogue.h"
#include "support/fake_console.h"
#include "support/page_pixels.h"
#include "support/paths.h"
#include "support/tempdir.h"
#include "support/tls_server.h"
#include "support/twin.h"
#include "support/x11.h"
#include "ui/loader.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeConsole;
using test::kFormAnswers;
using test::kLivePrefix;
using test::present;
using test::running;
using test::Twin;

const char* kSetpriv = "/usr/bin/setpriv";
const std::string kStopped = "Assistenza terminata. Il collegamento è chiuso e i file temporanei sono stati rimossi.";
const std::string kForeign = std::string(pravel::message("foreign_ipc_dir"));
const std::string kUnknown = "Non riesco a controllare se RustDesk è già aperto su questo computer.";
const std::string kIncomplete = "Non sono riuscito a chiudere del tutto il collegamento.";

// Each case gets its own three uids (the user, the attacker, the account that
// installed the program), so that RustDesk's per-user directories in /tmp
// never meet those of another case.
uid_t nextUid() {
  static std::atomic<uid_t> next{61500 + static_cast<uid_t>(::getpid() % 200) * 40};
  return next.fetch_add(3);
}

std::vector<std::string> asUid(uid_t uid, const std::vector<std::string>& cmd) {
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                   "--clear-groups"};
  args.insert(args.end(), cmd.begin(), cmd.end());
  return args;
}

// Runs the shell text `sh` as `uid` to its end; its exit status.
int shellAs(uid_t uid, const std::string& sh) {
  ProcSpec job;
  job.path = kSetpriv;
  job.args = asUid(uid, {"/bin/sh", "-c", sh});
  job.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  auto [p, err] = Process::start(job);
  if (err) return -1;
  if (!p.exited().wait(Clock::now() + 60s)) {
    p.kill(SIGKILL);
    return -1;
  }
  int st = p.waitStatus();
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Hands the tree at `root` to `uid`, links included, without following them.
void giveTo(const std::string& root, uid_t uid) {
  const std::string id = std::to_string(uid);
  EXPECT_EQ(std::system(("chown -R -h " + id + ":" + id + " '" + root + "'").c_str()), 0) << root;
}

class LocalUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "SKIPPED, NOT PASSED: the hostile-local-user suite needs root to run the program and the "
                      "attacker as two unprivileged uids";
    struct stat st {};
    if (::stat(kSetpriv, &st) != 0) GTEST_SKIP() << "SKIPPED, NOT PASSED: " << kSetpriv << " is missing";
    user = nextUid();
    attacker = user + 1;
    installer = user + 2;
    scratch = "/tmp/RustDesk-" + std::to_string(user);
    // The program's removal never enters another user's directory: a leftover
    // of an earlier run goes with root's own tool.
    ASSERT_EQ(std::system(("rm -rf '" + scratch + "'").c_str()), 0);

    // Everything the twin reads (build, certificates, stand-ins) must be
    // reachable by the user; its own directories are the user's.
    ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(t.sub("cert").c_str(), 0755), 0);
    cert = test::makeSelfSignedCert(t.sub("cert"), {"github.com"});
    ASSERT_EQ(std::system(("chmod -R a+rX '" + t.sub("cert") + "'").c_str()), 0);
    releases = test::releaseHost(cert, "/rustdesk.dmg", test::standinImage());
    releases->start();
    writeTools();
    for (const auto& d : {home, cache, tmp}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    test::writeTestFile(home + "/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml",
                        "rendezvous_server = 'mine.example'\n", 0600);
    test::writeTestFile(home + "/Documents/letter.txt", "Cara Anna,\n", 0600);
    test::writeTestFile(home + "/Documents/work/plan.txt", "piano\n", 0640);
    test::writeTestFile(home + "/.bashrc", "alias ll='ls -l'\n", 0644);
    test::writeTestFile(rustdeskLog, "", 0666);
    giveTo(home, user);
    giveTo(cache, user);
    giveTo(tmp, user);
    giveTo(rustdeskLog, user);
    ASSERT_EQ(::mkdir(t.sub("attacker").c_str(), 0755), 0);
    giveTo(t.sub("attacker"), attacker);
    homeBefore = test::snapshot(home);
  }

  void TearDown() override {
    if (::geteuid() != 0 || user == 0) return;
    EXPECT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); }, 20s)) << "the reaper did not end";
    for (auto& p : others) {
      if (p.valid()) {
        p.kill(SIGKILL);
        p.exited().wait(Clock::now() + 5s);
      }
    }
    test::expectStandinsGone(test::rustdeskPids(rustdeskLog));
    (void)std::system(("rm -rf '" + scratch + "'").c_str());
    releases.reset();
  }

  void writeTools() {
    ASSERT_EQ(::mkdir(tools.c_str(), 0755), 0);
    const std::string src = test::sourceDir() + "/tests/standins/tools/";
    // A flag file "<tools>/<name>.hang" makes that tool never answer from then
    // on, "<tools>/<name>.fail" makes it fail.
    const std::string exports = "export STANDIN_PGREP_LIVE=1\n";
    for (const char* name : {"ditto", "hdiutil", "pgrep", "ps", "sw_vers"}) {
      const std::string flag = joinPath(tools, name);
      test::writeTestFile(joinPath(tools, name),
                          "#!/bin/sh\n" + exports + "[ -e '" + flag + ".hang' ] && exec sleep 3600\n[ -e '" + flag +
                              ".fail' ] && exit 2\nexec '" + src + name + "' \"$@\"\n",
                          0755);
    }
    // The twin itself, as the user.
    writeStartAsUser(twinAsUser, test::buildDir() + "/pravel-twin");
  }

  // A script at `script` that runs `exe` as the user with its arguments.
  void writeStartAsUser(const std::string& script, const std::string& exe) {
    test::writeTestFile(script,
                        "#!/bin/sh\nexec " + std::string(kSetpriv) + " --reuid=" + std::to_string(user) +
                            " --regid=" + std::to_string(user) + " --clear-groups '" + exe + "' \"$@\"\n",
                        0755);
  }

  // The twin and its modules copied into a directory of their own and given
  // to the installer's uid, as a drag-and-drop installation by another account
  // leaves them; the script that starts that copy as the user.
  std::string installedByAnotherAccount() {
    const std::string dir = t.sub("installed");
    EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
    test::writeTestFile(dir + "/pravel-twin", test::readTestFile(test::buildDir() + "/pravel-twin"), 0755);
    for (const char* module : {kNetModuleFile, kUIModuleFile}) {
      const std::string built = joinPath(test::buildDir(), module);
      // Sanitizer builds make no window module.
      if (present(built)) test::writeTestFile(joinPath(dir, module), test::readTestFile(built), 0755);
    }
    giveTo(dir, installer);
    const std::string script = t.sub("installed-as-user");
    writeStartAsUser(script, dir + "/pravel-twin");
    return script;
  }

  std::vector<std::string> env() const {
    auto e = test::twinEnv(home, cache, tmp, console.baseURL(),
                           {
                               "PRAVEL_TWIN_PLATFORM=darwin/amd64",
                               "PRAVEL_TWIN_TOOLS=" + tools,
                               "PRAVEL_TWIN_TIME_SCALE=0.1",
                               "STANDIN_RUSTDESK_LOG=" + rustdeskLog,
                           });
    for (auto& x : test::releaseEnv(*releases, cert, "/rustdesk.dmg", test::standinImage())) e.push_back(x);
    // The real IPC directory under /tmp, which is what another user can reach;
    // the uids are this test's own, so no other test meets it.
    for (auto& x : e) {
      if (startsWith(x, "PRAVEL_TWIN_IPC_BASE=")) x = "PRAVEL_TWIN_IPC_BASE=/tmp";
      if (startsWith(x, "STANDIN_RUSTDESK_IPC_BASE=")) x = "STANDIN_RUSTDESK_IPC_BASE=/tmp";
    }
    return e;
  }

  // Files a request as the user and lets the technician take it; `start` runs
  // the twin as the user.
  std::unique_ptr<Twin> request(const std::string& start = "") {
    console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna", true)});
    auto twin = std::make_unique<Twin>(env(), std::vector<std::string>{"-cli"}, true,
                                       start.empty() ? twinAsUser : start);
    EXPECT_TRUE(twin->waitOutput("Nome e cognome: ")) << twin->output();
    twin->say(kFormAnswers);
    return twin;
  }

  std::unique_ptr<Twin> live(const std::string& start = "") {
    auto twin = request(start);
    EXPECT_TRUE(twin->waitOutput(kLivePrefix, 40s)) << twin->output() << console.transcript();
    EXPECT_FALSE(runDir().empty());
    return twin;
  }

  // Ends a live session with "q": the teardown must succeed.
  void stop(Twin& twin) {
    twin.say("q\n");
    EXPECT_EQ(twin.exitCode(), 0) << twin.output();
    EXPECT_NE(twin.output().find(kStopped), std::string::npos) << twin.output();
    EXPECT_EQ(twin.output().find("Riavvia"), std::string::npos) << twin.output();
    for (const auto& r : console.reports())
      EXPECT_EQ(r.body.find("teardown_incomplete"), std::string::npos) << r.body;
  }

  // Starts `cmd` as the attacker and keeps it to be ended at the test's end.
  pid_t runAsAttacker(const std::vector<std::string>& cmd) {
    ProcSpec job;
    job.path = kSetpriv;
    job.args = asUid(attacker, cmd);
    job.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    auto [p, err] = Process::start(job);
    EXPECT_FALSE(err) << err.text();
    others.push_back(p);
    return p.pid();
  }

  void expectNothingLeft(const std::string& run) {
    EXPECT_EQ(test::snapshot(home), homeBefore) << "the user's files and modes";
    if (!run.empty()) {
      EXPECT_FALSE(present(run));
    }
    EXPECT_FALSE(present(joinPath(root, kBreadcrumbFile)));
    EXPECT_TRUE(runDir().empty());
    for (pid_t p : test::rustdeskPids(rustdeskLog)) EXPECT_FALSE(running(p)) << "stand-in RustDesk " << p;
  }

  std::string runDir() const { return test::runDirIn(root); }

  test::TempDir t;
  uid_t user = 0, attacker = 0, installer = 0;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");
  std::string tmp = t.sub("tmp");
  std::string root = t.sub("cache/" + std::string(kStateDirName));
  std::string tools = t.sub("tools");
  std::string twinAsUser = t.sub("twin-as-user");
  std::string rustdeskLog = t.sub("rustdesk.log");
  std::string scratch;
  std::map<std::string, std::string> homeBefore;
  FakeConsole console;
  test::TestCert cert;
  std::unique_ptr<test::LocalServer> releases;
  std::vector<Process> others;
};

// The attacker makes RustDesk's IPC directory first: the user is told before
// anything is filed (not after a technician took the request), and nothing
// of theirs or the user's is touched.
TEST_F(LocalUsers, ASquattedIPCDirectoryIsReportedBeforeFilingAndIsLeftAlone) {
  ASSERT_EQ(shellAs(attacker, "mkdir -m 0777 '" + scratch + "' && echo mine > '" + scratch + "/theirs'"), 0);
  auto twin = request();
  EXPECT_TRUE(twin->waitOutput(kForeign, 40s)) << twin->output() << console.transcript();
  twin->closeInput();
  EXPECT_EQ(twin->exitCode(), 0) << twin->output();
  EXPECT_EQ(console.creates(), 0) << "no request is filed";
  EXPECT_TRUE(test::rustdeskPids(rustdeskLog).empty()) << "RustDesk was never started";
  struct stat st {};
  ASSERT_EQ(::lstat(scratch.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, attacker);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(test::readTestFile(scratch + "/theirs"), "mine\n");
  expectNothingLeft("");
}

// Another user's RustDesk neither blocks the request nor is ended by it; a
// process of theirs whose argv[0] begins with the run directory (visible to
// everyone in ps) does not make the teardown fail.
TEST_F(LocalUsers, AnotherUsersProcessesNeitherBlockTheRequestNorFailTheTeardown) {
  const std::string theirs = t.sub("attacker/RustDesk");
  ASSERT_EQ(shellAs(attacker, "cp /bin/sleep '" + theirs + "'"), 0);
  pid_t rustdesk = runAsAttacker({theirs, "120"});
  ASSERT_TRUE(eventually([&] { return std::system(("pgrep -x RustDesk -U " + std::to_string(attacker) +
                                                   " >/dev/null").c_str()) == 0; }));
  auto twin = live();
  const std::string run = runDir();
  ASSERT_FALSE(run.empty());
  pid_t decoy = runAsAttacker({"/bin/bash", "-c", "exec -a \"$0\" /bin/sleep 120", run + "/app/RustDesk.app/x"});
  ASSERT_TRUE(eventually([&] {
    ProcSpec ps;
    ps.path = "/bin/ps";
    ps.args = {"-o", "args=", "-p", std::to_string(decoy)};
    return startsWith(runCapture(Context::background(), ps, 2s).output, run + "/");
  })) << "the decoy never showed with the run directory as argv[0]";
  stop(*twin);
  EXPECT_TRUE(running(rustdesk)) << "another user's RustDesk is not the program's to end";
  EXPECT_TRUE(running(decoy));
  EXPECT_FALSE(present(scratch)) << "the IPC directory the run made is removed";
  expectNothingLeft(run);
}

// A process of the user's own (what RustDesk or anything else the user runs
// could do) swaps a full directory inside the IPC directory with a link into
// the user's files while the teardown removes it: the removal follows no
// link and changes no mode outside.
TEST_F(LocalUsers, ALinkSwappedInDuringTheRemovalLeadsNowhere) {
  // The names inside mirror the user's home, so that a removal that went
  // through the link would meet the user's own files.
  struct Case {
    const char* name;
    std::string target;   // where the swapped-in link leads
    const char* subMode;  // the directory's mode; without owner rights it needs a mode change first
  } cases[] = {
      {"link into the home", home, "0755"},
      {"mode flipper against a file", home + "/.bashrc", "0077"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto twin = live();
    const std::string run = runDir();
    ASSERT_TRUE(present(scratch)) << "the IPC directory is made before the launch";
    // Thousands of entries keep the removal busy while the names swap.
    ASSERT_EQ(shellAs(user, "cd '" + scratch + "' && mkdir -p sub/Documents/work && cd sub && i=0 && "
                            "while [ $i -lt 3000 ]; do : > f$i; : > Documents/f$i; i=$((i+1)); done && "
                            ": > Documents/letter.txt && : > Documents/work/plan.txt && : > .bashrc && "
                            "ln -s '" + c.target + "' ../swap && chmod " + c.subMode + " ."),
              0);
    const std::string ready = tmp + "/flipping";
    ProcSpec flip;
    flip.path = kSetpriv;
    flip.args = asUid(user, {test::buildDir() + "/standins/flipper", scratch, "sub", "swap", "30", ready});
    auto [flipper, err] = Process::start(flip);
    ASSERT_FALSE(err) << err.text();
    others.push_back(flipper);
    ASSERT_TRUE(eventually([&] { return present(ready); }));
    stop(*twin);
    flipper.kill(SIGKILL);
    flipper.exited().wait(Clock::now() + 5s);
    EXPECT_FALSE(present(scratch));
    expectNothingLeft(run);
    EXPECT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); }, 20s));
    (void)removeAll(ready);
  }
}

// A breadcrumb that names the user's own files as its run, guards, scratch
// and kill directories is not followed by the recovery at start-up.
TEST_F(LocalUsers, APlantedBreadcrumbNamingOtherPathsIsNotFollowed) {
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  const std::string docs = home + "/Documents";
  test::writeTestFile(docs + "/RustDesk2.toml", "rendezvous_server = 'relay.example:21116'\n", 0600);
  test::writeTestFile(joinPath(root, kBreadcrumbFile),
                      R"({"run_dir":")" + docs + R"(","relay":"relay.example:21116","guards":[{"dir":")" + docs +
                          R"(","backup":")" + home + R"(/Library","existed":false}],"scratch":[{"dir":")" + docs +
                          R"(","existed":false}],"kill_dirs":["/"],"created":"2099-01-01T00:00:00Z"})",
                      0600);
  giveTo(cache, user);
  giveTo(home, user);
  homeBefore = test::snapshot(home);
  Twin twin(env(), {"-cli"}, true, twinAsUser);
  EXPECT_TRUE(twin.waitOutput("Nome e cognome: ")) << twin.output();
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  expectNothingLeft("");
}

// Whether RustDesk runs cannot be told because pgrep fails: the user is told
// so at once, and nothing is filed. A pgrep that only runs past its limit
// says nothing about RustDesk: the request goes (Start checks again).
TEST_F(LocalUsers, ACheckThatCannotTellIsSaidBeforeFiling) {
  struct Case {
    const char* flag;
    bool filed;
  };
  int filed = 0;
  for (const Case& c : {Case{"pgrep.fail", false}, Case{"pgrep.hang", true}}) {
    SCOPED_TRACE(c.flag);
    test::writeTestFile(joinPath(tools, c.flag), "", 0644);
    auto twin = request();
    if (c.filed) {
      ++filed;
      EXPECT_TRUE(eventually([&] { return console.creates() == filed; }, 40s)) << twin->output();
    } else {
      EXPECT_TRUE(twin->waitOutput(kUnknown, 40s)) << twin->output();
    }
    twin->closeInput();
    EXPECT_EQ(twin->exitCode(), 0) << twin->output();
    EXPECT_EQ(console.creates(), filed) << "a request is filed only when the listing was slow";
    ASSERT_FALSE(removePath(joinPath(tools, c.flag)));
    ASSERT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); }, 20s)) << "the reaper did not end";
  }
}

// A breadcrumb planted as the user (what RustDesk's file transfer could
// write) that names the user's RustDesk settings with a target, an identity
// or a path of its own: nothing outside RustDesk's settings and the state
// directory changes.
TEST_F(LocalUsers, APlantedGuardChangesNothingOutsideRustDesksSettings) {
  const std::string guard = home + "/Library/Preferences/com.carriez.RustDesk";
  const std::string precious = home + "/precious";
  const std::string lookalike = precious + "/Library/Preferences/com.carriez.RustDesk";
  test::writeTestFile(precious + "/thesis.txt", "capitolo 1\n", 0600);
  test::writeTestFile(lookalike + "/RustDesk2.toml", "rendezvous_server = 'relay.example:21116'\n", 0600);
  giveTo(home, user);
  struct stat gst {};
  ASSERT_EQ(::stat(guard.c_str(), &gst), 0);
  const std::string run = root + "/run-0123456789abcdef";
  auto guardJSON = [&](const std::string& dir, const std::string& extra) {
    return R"({"run_dir":")" + run + R"(","relay":"relay.example:21116","guards":[{"dir":")" + dir +
           R"(","backup":")" + run + R"(/backup/0",)" + extra + R"(}],"created":"2099-01-01T00:00:00Z"})";
  };
  struct Case {
    const char* name;
    std::string crumb;
    bool crumbStays;  // refused like an unreadable breadcrumb
  } cases[] = {
      {"a target outside the profile", guardJSON(guard, R"("existed":false,"target":")" + precious + R"(","restore":true)"),
       false},
      {"a target where the guard is no link",
       guardJSON(guard, R"("existed":true,"target":")" + precious + R"(","restore":true)"), false},
      {"a guard that only ends like one", guardJSON(lookalike, R"("existed":false,"restore":true)"), false},
      {"a guard whose identity changed",
       guardJSON(guard, R"("existed":true,"restore":true,"dev":)" + std::to_string(gst.st_dev) +
                            R"(,"ino":)" + std::to_string(gst.st_ino + 1)),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)std::system(("rm -rf '" + root + "'").c_str());
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_FALSE(mkdirAll(run + "/backup/0", 0700));
    test::writeTestFile(joinPath(root, kBreadcrumbFile), c.crumb, 0600);
    giveTo(cache, user);
    homeBefore = test::snapshot(home);
    Twin twin(env(), {"-cli"}, true, twinAsUser);
    EXPECT_TRUE(twin.waitOutput("Nome e cognome: ")) << twin.output();
    twin.closeInput();
    EXPECT_EQ(twin.exitCode(), 0) << twin.output();
    // Its watchdog holds the lock for a moment after it: the next case's
    // start would find it taken, and the watchdog's own recovery counts too.
    ASSERT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); }, 20s)) << "the reaper did not end";
    EXPECT_EQ(test::snapshot(home), homeBefore) << "the user's files and modes";
    EXPECT_EQ(present(joinPath(root, kBreadcrumbFile)), c.crumbStays);
    EXPECT_EQ(present(run + "/backup/0"), c.crumbStays) << "the backups stay with the breadcrumb";
  }
  (void)std::system(("rm -rf '" + root + "'").c_str());
}

// `ps` stops answering while a session is live: the technician's close still
// ends, the run is reported with its clean-up incomplete (never "stopped"),
// the breadcrumb stays, and the next start finishes the clean-up.
TEST_F(LocalUsers, APsThatNeverAnswersCannotHoldTheTeardown) {
  auto twin = live();
  const std::string run = runDir();
  test::writeTestFile(joinPath(tools, "ps.hang"), "", 0644);
  twin->say("q\n");
  EXPECT_TRUE(twin->waitOutput(kIncomplete, 20s)) << twin->output();
  twin->exitCode(20s);
  EXPECT_EQ(twin->output().find(kStopped), std::string::npos) << twin->output();
  bool reported = false;
  for (const auto& r : console.reports()) reported = reported || r.body.find("teardown_incomplete") != std::string::npos;
  EXPECT_TRUE(reported) << console.transcript();
  EXPECT_TRUE(present(joinPath(root, kBreadcrumbFile))) << "kept for the next start";

  ASSERT_FALSE(removePath(joinPath(tools, "ps.hang")));
  // The instance's reaper holds the lock while it tries its own recovery.
  ASSERT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); }, 20s));
  Twin next(env(), {"-cli"}, true, twinAsUser);
  EXPECT_TRUE(next.waitOutput("Nome e cognome: ")) << next.output();
  next.closeInput();
  EXPECT_EQ(next.exitCode(), 0) << next.output();
  expectNothingLeft(run);
}

// A 300-level chain made in the run directory during the session, with the
// program held to 256 open files (macOS's default): the removal holds no
// descriptor per level, and the run ends "stopped" with nothing left.
TEST_F(LocalUsers, ADeepTreeIsRemovedUnderAFileLimit) {
  struct stat st {};
  if (::stat("/usr/bin/prlimit", &st) != 0) GTEST_SKIP() << "SKIPPED, NOT PASSED: /usr/bin/prlimit is missing";
  test::writeTestFile(twinAsUser,
                      "#!/bin/sh\nexec /usr/bin/prlimit --nofile=256 " + std::string(kSetpriv) + " --reuid=" +
                          std::to_string(user) + " --regid=" + std::to_string(user) + " --clear-groups '" +
                          test::buildDir() + "/pravel-twin' \"$@\"\n",
                      0755);
  auto twin = live();
  const std::string run = runDir();
  ASSERT_EQ(shellAs(user, "cd '" + run + "' && i=0 && while [ $i -lt 300 ]; do mkdir d && cd d || exit 1; "
                          ": > f; i=$((i+1)); done"),
            0);
  stop(*twin);
  expectNothingLeft(run);
}

}  // namespace
}  // namespace pravel

namespace pravel {
namespace {

// A RustDesk system service runs as root and ends every private server when
// it starts or stops: on Linux a request is refused while one runs, although
// the user has no RustDesk of their own. Run as root, the user's own check
// and the service check would be the same question, so the user here is an
// unprivileged uid, and the stand-in pgrep sees a RustDesk of root's only.
TEST_F(LocalUsers, ARootRustDeskServiceMeansRustDeskIsOpenOnLinux) {
  // The service: root's process started from a root-owned rustdesk.
  const std::string sbin = t.sub("sbin");
  ASSERT_EQ(::mkdir(sbin.c_str(), 0755), 0);
  test::writeTestFile(sbin + "/rustdesk", test::readTestFile("/bin/sleep"), 0755);
  ProcSpec svc;
  svc.path = sbin + "/rustdesk";
  svc.args = {"120"};
  auto [service, serr] = Process::start(svc);
  ASSERT_FALSE(serr) << serr.text();
  others.push_back(service);
  test::writeTestFile(joinPath(tools, "pgrep"),
                      "#!/bin/sh\nexport STANDIN_PGREP_UIDS=0 STANDIN_PGREP_PIDS=" + std::to_string(service.pid()) +
                          "\nexec '" + test::sourceDir() + "/tests/standins/tools/pgrep' \"$@\"\n",
                      0755);
  auto e = env();
  for (auto& x : e) {
    if (startsWith(x, "PRAVEL_TWIN_PLATFORM=")) x = "PRAVEL_TWIN_PLATFORM=linux/amd64";
  }
  Twin twin(e, {"-cli"}, true, twinAsUser);
  ASSERT_TRUE(twin.waitOutput("Nome e cognome: ")) << twin.output();
  twin.say(kFormAnswers);
  EXPECT_TRUE(twin.waitOutput("RustDesk è già aperto")) << twin.output();
  twin.closeInput();
  twin.exitCode();
  EXPECT_EQ(console.creates(), 0) << "no request is filed";
}

}  // namespace
}  // namespace pravel

namespace pravel {
namespace {

const std::string kInstallAgain =
    "Morvik Pravel è installato in un modo che permette ad altri di modificarlo: per sicurezza non posso continuare. "
    "Chiedi a chi gestisce questo computer di installarlo di nuovo.";

// A drag-and-drop installation leaves the program owned by the account that
// copied it, here a third uid: the user's start loads both modules beside the
// executable, and a whole session goes live and ends "stopped".
TEST_F(LocalUsers, AnInstallationOfAnotherAccountLoadsItsModulesAndGoesLive) {
  const std::string start = installedByAnotherAccount();
  auto twin = live(start);
  const std::string run = runDir();
  stop(*twin);
  EXPECT_EQ(twin->output().find("modulo"), std::string::npos) << twin->output();
  ASSERT_FALSE(console.reports().empty()) << console.transcript();
  EXPECT_EQ(console.reports().back().status, "stopped") << console.transcript();
  expectNothingLeft(run);
}

// The same installation in window mode, on the test run's display (Xvfb): the
// window module loads, the form typed into the window files the request, the
// session goes live, and closing the window ends it "stopped".
TEST_F(LocalUsers, AnInstallationOfAnotherAccountOpensItsWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "SKIPPED, NOT PASSED: no X display (the test script runs these under xvfb-run)";
  if (!present(joinPath(test::buildDir(), kUIModuleFile)))
    GTEST_SKIP() << "SKIPPED, NOT PASSED: this build makes no window module";
  ASSERT_TRUE(test::keepDisplayOpen());
  const std::string start = installedByAnotherAccount();
  std::vector<std::string> e = env();
  e.push_back(std::string("DISPLAY=") + display);
  // The display's cookie, readable by the user alone.
  if (const char* xauth = std::getenv("XAUTHORITY")) {
    const std::string own = home + "/.Xauthority";
    test::writeTestFile(own, test::readTestFile(xauth), 0600);
    giveTo(own, user);
    e.push_back("XAUTHORITY=" + own);
  }
  console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna", true)});
  Twin twin(e, {}, false, start);
  ASSERT_TRUE(eventually([] { return test::shownWindowsTitled("Morvik Pravel") == 1; }, 60s)) << twin.output();
  ASSERT_TRUE(eventually(test::formReady, 60s)) << "the form was not drawn";
  ASSERT_TRUE(test::typeInto("Morvik Pravel", "Mario Rossi\tRossi Srl\t021234567\n"));
  ASSERT_TRUE(console.waitReport("started", 60s)) << console.transcript() << twin.output();
  const std::string run = runDir();
  ASSERT_EQ(test::closeWindowTitled("Morvik Pravel"), 1);
  EXPECT_EQ(twin.exitCode(20s), 0) << twin.output();
  EXPECT_EQ(console.reports().back().status, "stopped") << console.transcript();
  EXPECT_EQ(twin.output().find("morvik-pravel:"), std::string::npos) << twin.output();
  // The web view keeps files of its own in the home: only the run is checked.
  EXPECT_FALSE(present(run));
  EXPECT_TRUE(runDir().empty());
  for (pid_t p : test::rustdeskPids(rustdeskLog)) EXPECT_FALSE(running(p)) << "stand-in RustDesk " << p;
}

// The same installation with a network module its group may write: refused
// before any request is filed, with the sentence that asks for the program to
// be installed again, and the reason naming the module on standard error.
TEST_F(LocalUsers, AGroupWritableModuleIsRefusedWithItsSentence) {
  const std::string start = installedByAnotherAccount();
  const std::string module = joinPath(t.sub("installed"), kNetModuleFile);
  ASSERT_EQ(::chmod(module.c_str(), 0775), 0);
  auto twin = request(start);
  EXPECT_TRUE(twin->waitOutput("Errore: " + kInstallAgain, 40s)) << twin->output();
  twin->closeInput();
  EXPECT_EQ(twin->exitCode(), 0) << twin->output();
  EXPECT_NE(twin->output().find("morvik-pravel: modulo di rete non disponibile: unsafe_install: mode of " + module),
            std::string::npos)
      << twin->output();
  EXPECT_EQ(console.creates(), 0) << "no request is filed";
  expectNothingLeft("");
}

}  // namespace
}  // namespace pravel
