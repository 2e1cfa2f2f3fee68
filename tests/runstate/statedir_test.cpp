#include "runstate/statedir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "platform/os.h"
#include "support/env_guard.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

using test::EnvGuard;
using test::TempDir;

// `p` as Root gives it: canonical (on macOS /tmp itself is a link).
std::string real(const std::string& p) { return canonicalPath(p).first; }

mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Root, FollowsHomeThenTmpdirThenTmp) {
  EnvGuard env({"HOME", "TMPDIR", "XDG_CACHE_HOME"});
  TempDir dir;
  unsetenv("XDG_CACHE_HOME");
  const bool mac = std::string(platform::osName()) == "darwin";
  std::string cache = dir.sub(mac ? "home/Library/Caches" : "home/.cache");
  // An existing state directory with 0755 ends private.
  ASSERT_FALSE(mkPrivate(joinPath(cache, kStateDirName)));
  ::chmod(joinPath(cache, kStateDirName).c_str(), 0755);
  setenv("HOME", dir.sub("home").c_str(), 1);
  auto [root, err] = Root();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(root, real(joinPath(cache, kStateDirName)));
  EXPECT_EQ(modeOf(root), 0700u);

  unsetenv("HOME");
  setenv("TMPDIR", (dir.sub("tmp") + "/").c_str(), 1);
  auto [root2, err2] = Root();
  ASSERT_FALSE(err2) << err2.text();
  const std::string mine = "cloud.morvik.pravel-" + std::to_string(::geteuid());
  EXPECT_EQ(root2, real(dir.sub("tmp/" + mine))) << "a name of the user's own in the shared directory";

  setenv("HOME", "", 1);
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(Root().first, real("/tmp") + "/" + mine);
}

// The state directory is given in its canonical form, links and ".." resolved
// once, so that every run directory under it is canonical too.
TEST(Root, IsCanonical) {
  EnvGuard env({"HOME", "TMPDIR", "XDG_CACHE_HOME"});
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.sub("real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.sub("real").c_str(), dir.sub("link").c_str()), 0);
  unsetenv("HOME");
  unsetenv("XDG_CACHE_HOME");
  for (const std::string& base : {dir.sub("link"), dir.sub("link/../link/"), dir.sub("real/../link")}) {
    SCOPED_TRACE(base);
    setenv("TMPDIR", base.c_str(), 1);
    auto [root, err] = Root();
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(root, real(dir.sub("real")) + "/cloud.morvik.pravel-" + std::to_string(::geteuid()));
  }
}

TEST(Root, UnusableBaseIsAnError) {
  EnvGuard env({"HOME", "TMPDIR", "XDG_CACHE_HOME"});
  TempDir dir;
  test::writeTestFile(dir.sub("file"), "x");
  unsetenv("HOME");
  unsetenv("XDG_CACHE_HOME");
  setenv("TMPDIR", dir.sub("file").c_str(), 1);  // a regular file cannot hold the directory
  auto [root, err] = Root();
  EXPECT_TRUE(err);
  EXPECT_EQ(root, dir.sub("file/cloud.morvik.pravel-" + std::to_string(::geteuid())));
  EXPECT_FALSE(err.is(ErrStateDirTaken));
}

// Without HOME the state directory lies in a directory every user shares:
// another user who made the name first, or a link there, stops the program
// with a message of its own, and nothing of theirs changes.
TEST(Root, ASquattedFallbackIsSaidApart) {
  EnvGuard env({"HOME", "TMPDIR", "XDG_CACHE_HOME"});
  TempDir dir;
  unsetenv("HOME");
  unsetenv("XDG_CACHE_HOME");
  setenv("TMPDIR", dir.path().c_str(), 1);
  const std::string mine = dir.sub("cloud.morvik.pravel-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(dir.sub("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.sub("elsewhere").c_str(), mine.c_str()), 0);
  auto [root, err] = Root();
  EXPECT_TRUE(err.is(ErrStateDirTaken)) << err.text();
  EXPECT_EQ(modeOf(dir.sub("elsewhere")), 0755u);
  ASSERT_EQ(::unlink(mine.c_str()), 0);

  if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED, NOT PASSED: needs root to give a directory to another user";
  ASSERT_EQ(::mkdir(mine.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
  ASSERT_EQ(::chown(mine.c_str(), 61917, 61917), 0);
  auto [root2, err2] = Root();
  EXPECT_TRUE(err2.is(ErrStateDirTaken)) << err2.text();
  EXPECT_EQ(modeOf(mine), 0777u);
}

// The state directory is decided on the opened directory: a link planted
// where it goes (the /tmp fallback is shared) is refused, not followed, and
// so is a directory of another owner.
TEST(MkPrivate, RefusesALinkAndAnotherOwnersDirectory) {
  TempDir t;
  const std::string target = t.sub("target");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  const std::string link = t.sub(kStateDirName);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  Error err = mkPrivate(link);
  EXPECT_TRUE(err);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the link's target keeps its mode";

  const std::string own = t.sub("own");
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(own.c_str(), 04755), 0);
  EXPECT_FALSE(mkPrivate(own));
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  const std::string theirs = t.sub("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 61917, 61917), 0);
  err = mkPrivate(theirs);
  EXPECT_TRUE(err);
  EXPECT_NE(err.text().find("owner of"), std::string::npos) << err.text();
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST(Lock, SecondLockIsRefusedAndReleaseIsIdempotent) {
  TempDir dir;
  auto [release, err] = Lock(dir.path());
  ASSERT_FALSE(err) << err.text();
  auto [release2, err2] = Lock(dir.path());
  EXPECT_TRUE(err2.is(ErrLockHeld));
  EXPECT_FALSE(release2);
  EXPECT_EQ(modeOf(dir.sub("lock")), 0600u);
  release();
  release();
  auto [release3, err3] = Lock(dir.path());
  EXPECT_FALSE(err3);
  release3();
}

// A start that finds the lock held waits for it within its bound: a holder
// that lets go meanwhile (an instance quitting) hands it over, one that keeps
// it is refused once the bound has passed, and not before.
TEST(Lock, AHeldLockIsWaitedForWithinTheBound) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    Dur releaseAfter;  // negative: kept
    Dur wait;
    bool taken;
  } cases[] = {
      {"released while waiting", 300ms, 5s, true},
      {"kept past the bound", -1ms, 400ms, false},
      {"no wait asked", 300ms, Dur::zero(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto [holder, err] = Lock(dir.path());
    ASSERT_FALSE(err) << err.text();
    std::thread letGo([&, holder = holder] {
      if (c.releaseAfter < Dur::zero()) return;
      std::this_thread::sleep_for(c.releaseAfter);
      holder();
    });
    const auto start = std::chrono::steady_clock::now();
    auto [release, werr] = Lock(dir.path(), c.wait, 20ms);
    const Dur took = std::chrono::steady_clock::now() - start;
    letGo.join();
    holder();
    EXPECT_EQ(!werr, c.taken) << werr.text();
    if (c.taken) {
      EXPECT_GE(took, c.releaseAfter);
      EXPECT_LT(took, c.wait) << "taken soon after the holder let go";
      release();
    } else {
      EXPECT_TRUE(werr.is(ErrLockHeld)) << werr.text();
      EXPECT_GE(took, c.wait);
      EXPECT_LT(took, c.wait + 2s);
    }
  }
}

TEST(Lock, KilledHolderFreesTheLockAndChildrenDoNotInheritIt) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    auto [release, err] = Lock(dir.path());
    // A child started while holding the lock must not keep it alive. It is
    // started before the parent hears back, so that the parent's kill never
    // falls between its spawn and its exec, while it still shares the lock.
    ProcSpec p;
    p.path = "/bin/sleep";
    p.args = {"3"};
    auto started = Process::start(p);
    char c = err ? 'n' : (started.second ? 's' : 'y');
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(Lock(dir.path()).second.is(ErrLockHeld));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  auto [release, err] = Lock(dir.path());
  EXPECT_FALSE(err) << "the orphaned sleep must not hold the lock";
  if (release) release();
  close(ready[0]);
  close(ready[1]);
}

TEST(RunDir, TwoDistinctPrivateDirectories) {
  TempDir dir;
  auto [a, ea] = newRunDir(dir.path());
  auto [b, eb] = newRunDir(dir.path());
  ASSERT_FALSE(ea);
  ASSERT_FALSE(eb);
  EXPECT_NE(a, b);
  std::regex name("run-[0-9a-f]{16}");
  EXPECT_TRUE(std::regex_match(baseName(a), name)) << a;
  EXPECT_EQ(dirName(a), dir.path());
  EXPECT_EQ(modeOf(a), 0700u);
}

}  // namespace
}  // namespace pravel
