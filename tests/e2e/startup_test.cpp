// The program's start as the shell and other programs see it: flags and the
// internal modes, the exit statuses and what goes to each output stream, the
// state directory left untouched where it must be, and the single instance.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/timings.h"
#include "runstate/statedir.h"
#include "support/paths.h"
#include "support/tempdir.h"
#include "support/twin.h"

namespace pravel {
namespace {

using test::eventually;
using test::Finished;
using test::present;
using test::runApart;
using test::TempDir;
using test::Twin;

const std::string kUsageHead = "Uso di morvik-pravel:\n";
const std::string kAlreadyOpen = "morvik-pravel: Morvik Pravel è già aperto.\n";
// The plain sentence, then the system's reason for whoever reads standard error.
const std::string kLockUnusable =
    "morvik-pravel: Morvik Pravel non riesce ad avviarsi perché non può usare un suo file di lavoro. Riavvia il "
    "computer e riprova; se succede ancora, chiamaci. (";

class Startup : public ::testing::Test {
 protected:
  TempDir t;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");

  void SetUp() override { ASSERT_EQ(::mkdir(home.c_str(), 0700), 0); }

  void TearDown() override {
    // A watchdog an instance started ends once the instance is gone; wait for
    // it so that it never works in a removed directory.
    EXPECT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); })) << "a reaper did not end";
  }

  std::vector<std::string> env(const std::string& console = "http://127.0.0.1:9",
                               const std::string& cacheDir = "") const {
    return test::twinEnv(home, cacheDir.empty() ? cache : cacheDir, t.path(), console, {});
  }

  std::string stateDir() const { return joinPath(cache, kStateDirName); }

  // Whether the run created nothing: the home is still empty and no cache
  // (hence no state directory) exists.
  bool untouched() const { return !present(cache) && listDir(home).first.empty(); }
};

std::string product() { return test::buildDir() + "/morvik-pravel"; }
std::string twin() { return test::buildDir() + "/pravel-twin"; }

// The internal modes and the command line's own answers never create the
// state directory, and each stream holds only what belongs there.
TEST_F(Startup, FlagsAndInternalModes) {
  const std::string version = std::string(PRAVEL_VERSION) + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errStart;  // standard error begins with this ...
    bool errWhole;         // ... and is exactly it
  };
  std::vector<Case> cases = {
      {{"-version"}, 0, version, "", true},
      {{"--version"}, 0, version, "", true},
      {{"-version", "-cli"}, 0, version, "", true},
      {{"-cli", "-version=true"}, 0, version, "", true},
      {{"-h"}, 0, "", kUsageHead, false},
      {{"-help"}, 0, "", kUsageHead, false},
      // A malformed command line is told in Italian, before the usage listing.
      {{"-nope"}, 2, "", "morvik-pravel: l'opzione -nope non esiste\n" + kUsageHead, false},
      {{"-cli=maybe"}, 2, "", "morvik-pravel: il valore «maybe» non va bene per l'opzione -cli: usa true o false\n" + kUsageHead,
       false},
      {{"---cli"}, 2, "", "morvik-pravel: «---cli» non è un'opzione scritta correttamente\n" + kUsageHead, false},
      // The window's screen-recording query: nothing to grant off macOS.
      {{"-screenperm"}, 0, "0\n", "", true},
  };
  // -probe answers whether the window module loads: 0 beside a built one
  // (sanitizer builds have none), else one line saying why, and 1.
  if (present(test::buildDir() + "/morvik-pravel-ui.so"))
    cases.push_back({{"-probe"}, 0, "", "", true});
  else
    cases.push_back({{"-probe"}, 1, "", "morvik-pravel: modulo della finestra non caricato: ", false});

  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Finished f = runApart(product(), c.args, env());
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.out, c.out);
    if (c.errWhole) {
      EXPECT_EQ(f.err, c.errStart);
    } else {
      EXPECT_EQ(f.err.rfind(c.errStart, 0), 0u) << f.err;
    }
    if (c.errStart.ends_with(kUsageHead)) {
      EXPECT_NE(f.err.find("-version"), std::string::npos) << f.err;
    }
    if (c.status == 1) {
      EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    }
    EXPECT_TRUE(untouched());
  }
}

// What stops the start before a front end: each gives its one line on
// standard error, its status, and leaves no run behind.
TEST_F(Startup, StartFailuresGiveTheirLineAndStatus) {
  // A state directory that cannot be made: its parent is a regular file.
  {
    SCOPED_TRACE("state directory unavailable");
    test::writeTestFile(t.sub("blocker"), "");
    Finished f = runApart(twin(), {"-cli"}, env("http://127.0.0.1:9", t.sub("blocker")));
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err.rfind("morvik-pravel: dir di stato non disponibile: ", 0), 0u) << f.err;
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
  }
  // A lock file that cannot be opened (a directory in its place) is not
  // another instance: its own line names the reason, and nothing else in the
  // state directory is touched.
  {
    SCOPED_TRACE("lock file cannot be opened");
    const std::string lock = joinPath(stateDir(), kLockFile);
    ASSERT_FALSE(mkdirAll(lock, 0700));
    Finished f = runApart(twin(), {"-cli"}, env());
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, kLockUnusable + "open " + lock + ": " + strerror(EISDIR) + ")\n");
    EXPECT_EQ(listDir(stateDir()).first, std::vector<std::string>{kLockFile});
    ASSERT_FALSE(removeAll(stateDir()));
  }
  // A Console address the client refuses ends the start with status 2.
  {
    SCOPED_TRACE("Console address refused");
    Finished f = runApart(twin(), {"-cli"}, env("ftp://console.example"));
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "morvik-pravel: indirizzo della Console non valido: schema \"ftp\" non consentito\n");
  }
}

// A lock file that nobody may open, not even root (immutable): the start
// says why on its own line, never that the program is already open, and ends
// with the status of a refused lock.
TEST_F(Startup, ALockFileMadeImmutableIsNotAnotherInstance) {
  const std::string lock = joinPath(stateDir(), kLockFile);
  ASSERT_FALSE(mkdirAll(stateDir(), 0700));
  test::writeTestFile(lock, "", 0600);
  ProcSpec chattr;
  chattr.path = "/usr/bin/chattr";
  chattr.args = {"+i", lock};
  RunResult made = runCapture(Context::background(), chattr, std::chrono::seconds(2));
  if (!made.exitedZero())
    GTEST_SKIP() << "chattr +i is not allowed here (" << made.output << "): the case cannot be tried";
  struct Mutable {
    ProcSpec job;
    ~Mutable() { (void)runCapture(Context::background(), job, std::chrono::seconds(2)); }
  } restore{chattr};
  restore.job.args = {"-i", lock};

  Finished f = runApart(twin(), {"-cli"}, env());
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, kLockUnusable + "open " + lock + ": " + strerror(EPERM) + ")\n");
  EXPECT_EQ(f.err.find("già aperto"), std::string::npos);
  EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
}

// A second start while the first instance runs waits for the lock within its
// bound, then says so on one line and ends with 1; the first goes on as if
// nothing happened, and once it has ended a new start succeeds.
TEST_F(Startup, ASecondInstanceIsRefusedAndTheFirstGoesOn) {
  Twin first(env());
  ASSERT_TRUE(first.waitOutput("Nome e cognome: ")) << first.output();

  std::vector<std::string> scaled = env();
  scaled.push_back("PRAVEL_TWIN_TIME_SCALE=0.05");
  const struct {
    std::string exe;
    std::vector<std::string> env;
    Dur wait;
  } seconds[] = {{twin(), scaled, Timings().scaled(0.05).lockWait}, {product(), env(), Timings().lockWait}};
  for (const auto& c : seconds) {
    SCOPED_TRACE(c.exe);
    const auto start = Clock::now();
    Finished second = runApart(c.exe, {"-cli"}, c.env);
    const Dur took = Clock::now() - start;
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, kAlreadyOpen);
    EXPECT_GE(took, c.wait) << "said before its wait for the lock was over";
    EXPECT_LT(took, c.wait + std::chrono::seconds(5));
  }

  EXPECT_TRUE(test::running(first.pid()));
  first.say("Mario Rossi\n");
  EXPECT_TRUE(first.waitOutput("Azienda")) << first.output();
  first.closeInput();
  EXPECT_EQ(first.exitCode(), 0) << first.output();
  EXPECT_EQ(first.output().find("già aperto"), std::string::npos) << first.output();
  ASSERT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); }));

  Twin next(env());
  EXPECT_TRUE(next.waitOutput("Nome e cognome: ")) << next.output();
  next.closeInput();
  EXPECT_EQ(next.exitCode(), 0) << next.output();
}

// A start while the instance quits (macOS's "Quit & Reopen" starts the new one
// at once): it waits for the lock, which the quitting instance and then its
// watchdog's recovery hold, and opens once both have let go, instead of
// saying the program is already open.
TEST_F(Startup, AStartWhileTheInstanceQuitsOpensOnceItHasGone) {
  Twin first(env());
  ASSERT_TRUE(first.waitOutput("Nome e cognome: ")) << first.output();
  Twin next(env());
  // The new start is waiting for the lock when the first one quits.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(next.output(), "");
  first.closeInput();
  EXPECT_EQ(first.exitCode(), 0) << first.output();
  EXPECT_TRUE(next.waitOutput("Nome e cognome: ", Timings().lockWait)) << next.output();
  EXPECT_EQ(next.output().find("già aperto"), std::string::npos) << next.output();
  next.closeInput();
  EXPECT_EQ(next.exitCode(), 0) << next.output();
}

// Whether a thread of `pid` waits in the kernel to write into a full pipe.
bool blockedWritingAPipe(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return false;
  bool blocked = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    auto [wchan, err] = readFile(tasks + "/" + e->d_name + "/wchan");
    if (!err && wchan.find("pipe_write") != std::string::npos) blocked = true;
  }
  ::closedir(d);
  return blocked;
}

// The lock lives as long as the instance: with its output blocked (a full
// pipe nobody reads), a SIGTERM's Shutdown ends within its bound, but the
// process cannot flush and leave. Its reaper must go on waiting all that
// time: a recovery beside a live instance could remove backups it still reads.
TEST_F(Startup, TheLockIsHeldUntilTheProcessIsGone) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  // Filled before the start: the instance's first line already blocks.
  ASSERT_EQ(::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK), 0);
  std::string block(65536, 'x');
  while (::write(writeEnd.get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(writeEnd.get(), F_SETFL, 0), 0);
  ProcSpec job;
  job.path = twin();
  job.args = {"-cli"};
  auto e = env();
  e.push_back("PRAVEL_TWIN_TIME_SCALE=0.05");
  job.env = e;
  auto [instance, err] = Process::start(job, writeEnd.get());
  ASSERT_FALSE(err) << err.text();
  writeEnd.reset();
  ASSERT_TRUE(eventually([&] { return !test::reapersOf("HOME=" + home).empty(); })) << "no reaper waits";
  // A SIGTERM before the first line would find nothing to flush: the instance
  // must already be stuck writing it.
  const pid_t pid = instance.pid();
  ASSERT_TRUE(eventually([pid] { return blockedWritingAPipe(pid); })) << "the instance never wrote";
  instance.kill(SIGTERM);
  // Shutdown's bound (1 s at this scale) passes well within this.
  EXPECT_FALSE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); }, std::chrono::seconds(4)))
      << "the reaper took the lock while the instance still ran";
  EXPECT_FALSE(instance.exited().fired()) << "the instance could not have flushed its output";
  // Read: the instance leaves, and only then the reaper.
  char buf[65536];
  while (!instance.exited().fired() && ::read(readEnd.get(), buf, sizeof buf) > 0) {
  }
  EXPECT_TRUE(instance.exited().wait(Clock::now() + std::chrono::seconds(10)));
}

// The watchdog keeps the default actions of the termination signals: a
// reaper waiting for its instance's lock ends at once on logout's SIGTERM (or
// a hang-up), and not only at SIGKILL.
TEST_F(Startup, AWaitingReaperEndsOnTerminationSignals) {
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  ASSERT_FALSE(mkPrivate(stateDir()));
  auto [release, lockErr] = Lock(stateDir());
  ASSERT_FALSE(lockErr) << lockErr.text();
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Twin reaper(env(), {"--reap"}, false);
    // It waits on the lock this test holds.
    ASSERT_TRUE(eventually([&] { return !test::reapersOf("HOME=" + home).empty(); }));
    reaper.signal(sig);
    ASSERT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); }, std::chrono::seconds(5)))
        << "the reaper outlived the signal";
    EXPECT_EQ(reaper.exitCode(std::chrono::seconds(5)), -1) << "ended by the signal, not by an exit";
  }
  release();
}

}  // namespace
}  // namespace pravel
