// Backing up the user's RustDesk configuration, copying one file, and checking
// RustDesk's IPC directory.
#include "runstate/guards.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/fs.h"
#include "engine/errors.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

struct stat statOf(const std::string& p) {
  struct stat st {};
  Error e = lstatPath(p, &st);
  EXPECT_FALSE(e) << e.text();
  return st;
}

bool exists(const std::string& p) {
  struct stat st {};
  return !lstatPath(p, &st);
}

void setTimes(const std::string& p, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Sparse files: the sizes count, the disk stays almost empty.
void sparse(const std::string& p, off_t size) {
  test::writeTestFile(p, "", 0600);
  ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

class GuardTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::string dir = tmp.sub("user/Library/Preferences/com.carriez.RustDesk");
  std::string backup = tmp.sub("run/backup/0");
};

TEST_F(GuardTest, MissingDirectoryIsRecordedAndNotCopied) {
  auto [g, err] = snapshotGuard(dir, backup);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(g.dir, dir);
  EXPECT_EQ(g.backup, backup);
  EXPECT_FALSE(g.existed);
  EXPECT_TRUE(g.keep.empty());
  EXPECT_FALSE(exists(backup));
}

TEST_F(GuardTest, SizeLimitAllowsExactly64MiB) {
  struct Case {
    off_t extra;
    bool ok;
  } cases[] = {{0, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    ASSERT_FALSE(removeAll(dir));
    ASSERT_FALSE(removeAll(backup));
    // Spread over a file and a subdirectory, so that the total is what counts.
    sparse(dir + "/a.toml", (48 << 20));
    sparse(dir + "/sub/b.bin", (16 << 20) - 10 + c.extra);
    test::writeTestFile(dir + "/sub/c.txt", "0123456789", 0600);
    auto [g, err] = snapshotGuard(dir, backup);
    EXPECT_TRUE(g.existed);
    if (c.ok) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(statOf(backup + "/sub/b.bin").st_size, (16 << 20) - 10);
      EXPECT_EQ(test::readTestFile(backup + "/sub/c.txt"), "0123456789");
    } else {
      EXPECT_EQ(err.text(), "configurazione esistente troppo grande per il backup");
    }
  }
}

TEST_F(GuardTest, LinksAreCopiedAsLinksAndOtherSpecialEntriesRecorded) {
  const std::string outside = tmp.sub("outside");
  test::writeTestFile(outside + "/secret.txt", "not the user's RustDesk", 0600);
  test::writeTestFile(dir + "/RustDesk2.toml", "mine", 0600);
  test::writeTestFile(dir + "/peers/p1.toml", "peer", 0600);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/RustDesk2.toml").c_str(), (dir + "/peers/linkfile").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir + "/ipc.sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sockPath.c_str(), sockPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);

  auto [g, err] = snapshotGuard(dir, backup);
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(g.existed);
  EXPECT_EQ(g.keep, (std::vector<std::string>{"ipc.sock", "pipe"}));
  EXPECT_EQ(test::readTestFile(backup + "/RustDesk2.toml"), "mine");
  EXPECT_EQ(test::readTestFile(backup + "/peers/p1.toml"), "peer");
  // Links are copied as links, with their target text, and never followed.
  struct {
    const char* rel;
    std::string target;
  } links[] = {{"linkdir", outside}, {"peers/linkfile", dir + "/RustDesk2.toml"}, {"dangling", "/nonexistent"}};
  for (const auto& l : links) {
    struct stat st {};
    ASSERT_EQ(::lstat((backup + "/" + l.rel).c_str(), &st), 0) << l.rel;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << l.rel;
    char buf[4096];
    ssize_t n = ::readlink((backup + "/" + l.rel).c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), l.target) << l.rel;
  }
  for (const char* skipped : {"pipe", "ipc.sock", "secret.txt"}) {
    EXPECT_FALSE(exists(backup + "/" + skipped)) << skipped;
  }
  EXPECT_EQ(test::readTestFile(outside + "/secret.txt"), "not the user's RustDesk");
}

TEST_F(GuardTest, PermissionBitsAndModificationTimesAreKept) {
  struct File {
    const char* rel;
    mode_t mode;
    mode_t want;
  } files[] = {
      {"RustDesk.toml", 0600, 0600},
      {"tool.sh", 0751, 0751},
      {"setuid", 04755, 0755},  // special bits are not carried
      {"readonly", 0400, 0400},
      {"sub/deep.txt", 0644, 0644},
  };
  for (const auto& f : files) {
    test::writeTestFile(dir + "/" + f.rel, std::string("content of ") + f.rel, 0600);
    ASSERT_EQ(::chmod((dir + "/" + f.rel).c_str(), f.mode), 0);
    setTimes(dir + "/" + f.rel, 1500000000, 123456789);
  }
  ASSERT_EQ(::chmod((dir + "/sub").c_str(), 0550), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);

  auto [g, err] = snapshotGuard(dir, backup);
  ASSERT_FALSE(err) << err.text();
  for (const auto& f : files) {
    SCOPED_TRACE(f.rel);
    struct stat st = statOf(backup + "/" + f.rel);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, f.want);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(test::readTestFile(backup + "/" + f.rel), std::string("content of ") + f.rel);
  }
  // Directories keep their own bits.
  EXPECT_EQ(statOf(backup).st_mode & 07777, 0750u);
  EXPECT_EQ(statOf(backup + "/sub").st_mode & 07777, 0550u);
  ASSERT_EQ(::chmod((dir + "/sub").c_str(), 0750), 0);
}

TEST_F(GuardTest, CopyFileReplacesWhatIsAtTheDestination) {
  const std::string src = tmp.sub("src.toml");
  test::writeTestFile(src, "fresh", 0640);
  setTimes(src, 1600000000, 5);
  const std::string victim = tmp.sub("victim");
  test::writeTestFile(victim, "must stay", 0600);
  struct Case {
    const char* name;
    std::function<void(const std::string& dst)> arrange;
  } cases[] = {
      {"nothing there", [](const std::string&) {}},
      {"a longer file", [](const std::string& dst) { test::writeTestFile(dst, std::string(100, 'o'), 0777); }},
      {"a link", [&](const std::string& dst) { ASSERT_EQ(::symlink(victim.c_str(), dst.c_str()), 0); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dst = tmp.sub("out" + std::to_string(n++) + "/missing/parents/dst.toml");
    test::writeTestFile(dst, "", 0600);  // makes the parents
    ASSERT_FALSE(removePath(dst));
    c.arrange(dst);
    ASSERT_FALSE(copyFile(src, dst, statOf(src)));
    struct stat st = statOf(dst);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    EXPECT_EQ(test::readTestFile(dst), "fresh");
  }
  EXPECT_EQ(test::readTestFile(victim), "must stay");

  // Missing parents are made private; a missing source is an error.
  const std::string deep = tmp.sub("new/a/b/dst");
  ASSERT_FALSE(copyFile(src, deep, statOf(src)));
  EXPECT_EQ(statOf(tmp.sub("new/a")).st_mode & 07777, 0700u);
  EXPECT_TRUE(copyFile(tmp.sub("missing"), tmp.sub("x"), statOf(src)).is(ErrNotExist));
}

// The scratch directory before the launch: made private when missing,
// accepted only as the user's own unwritable-by-others directory, never removed.
TEST(PrepareScratchTest, MakesAMissingOneAndAcceptsOnlyTheUsersOwnPrivateDirectory) {
  test::TempDir tmp;
  auto dirWith = [&](const std::string& name, mode_t mode) {
    const std::string d = tmp.sub(name);
    EXPECT_EQ(::mkdir(d.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(d.c_str(), mode), 0);
    return d;
  };
  const std::string own = dirWith("own", 0700);
  const std::string ownOpen = dirWith("own-0755", 0755);
  const std::string groupWritable = dirWith("group-writable", 0770);
  const std::string worldWritable = dirWith("world-writable", 0777);
  test::writeTestFile(tmp.sub("file"), "", 0600);
  ASSERT_EQ(::symlink(own.c_str(), tmp.sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.sub("fifo").c_str(), 0600), 0);
  const std::string foreign = dirWith("foreign", 0700);
  bool chowned = ::chown(foreign.c_str(), ::geteuid() + 1000, static_cast<gid_t>(-1)) == 0;

  struct Case {
    std::string path;
    Error want;
    bool existed;
  } cases[] = {
      {tmp.sub("missing"), Error(), false},
      {own, Error(), true},
      {ownOpen, Error(), true},
      {groupWritable, ErrUnsafeIPCDir, true},
      {worldWritable, ErrUnsafeIPCDir, true},
      {tmp.sub("file"), ErrUnsafeIPCDir, true},
      {tmp.sub("link"), ErrUnsafeIPCDir, true},
      {tmp.sub("fifo"), ErrUnsafeIPCDir, true},
      {tmp.sub("no-parent/x"), ErrUnsafeIPCDir, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat before {};
    bool was = ::lstat(c.path.c_str(), &before) == 0;
    auto [existed, err] = prepareScratch(c.path);
    EXPECT_EQ(err, c.want) << err.text();
    if (!c.want) {
      EXPECT_EQ(existed, c.existed);
    }
    struct stat after {};
    ASSERT_EQ(::lstat(c.path.c_str(), &after) == 0, was || !c.want) << "nothing removed, only a missing one made";
    if (!was && !c.want) {
      EXPECT_EQ(after.st_mode & 07777, 0700u);
    }
    if (was) {
      EXPECT_EQ(after.st_mode, before.st_mode) << "left as it was";
    }
  }
  struct stat target {};
  ASSERT_EQ(::stat(tmp.sub("link").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0700u) << "the link's target is untouched";
  if (!chowned) GTEST_SKIP() << "cannot give a directory to another user here";
  auto [existed, err] = prepareScratch(foreign);
  EXPECT_EQ(err, ErrForeignIPCDir);
  EXPECT_EQ(err.text(), "foreign_ipc_dir");
  EXPECT_EQ(::access(foreign.c_str(), F_OK), 0);
  EXPECT_EQ(checkScratch(foreign), ErrForeignIPCDir) << "the check at teardown says the same";
}

}  // namespace
}  // namespace pravel
