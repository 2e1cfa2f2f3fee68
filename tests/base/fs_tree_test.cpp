// The descriptor-relative tree helpers: what they follow, what they enter,
// what they refuse.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "base/fs.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

using test::TempDir;
using test::writeTestFile;

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Another user's uid for chown; only root may give files away.
constexpr uid_t kOther = 61917;

// A tree with a link to the outside at every level it could be followed, and
// directories the owner may not read or search: removed whole, the outside
// untouched in content and mode.
TEST(RemoveAll, FollowsNoLinkAndTakesOwnUnreadableDirectories) {
  TempDir t;
  const std::string outside = t.sub("outside");
  writeTestFile(outside + "/keep", "mine\n", 0600);
  ASSERT_EQ(::chmod(outside.c_str(), 0711), 0);
  const std::string tree = t.sub("tree");
  writeTestFile(tree + "/a/b/file", "x", 0600);
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link-dir").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/keep").c_str(), (tree + "/a/link-file").c_str()), 0);
  ASSERT_EQ(::mkfifo((tree + "/a/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((tree + "/a/b").c_str(), 0), 0);
  ASSERT_EQ(::chmod((tree + "/a").c_str(), 0500), 0);

  Error err = removeAll(tree);
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(test::readTestFile(outside + "/keep"), "mine\n");
  EXPECT_EQ(modeOf(outside), 0711u);
  EXPECT_EQ(modeOf(outside + "/keep"), 0600u);

  // A link at the top is removed as a link.
  const std::string top = t.sub("top-link");
  ASSERT_EQ(::symlink(outside.c_str(), top.c_str()), 0);
  EXPECT_FALSE(removeAll(top));
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(exists(outside + "/keep"));

  EXPECT_FALSE(removeAll(t.sub("missing"))) << "a missing path is success";
  EXPECT_FALSE(removeAll(t.sub("missing/parent/too")));
  for (const char* refused : {"/", ".", ".."}) EXPECT_TRUE(removeAll(refused)) << refused;
}

// A directory the user does not own is never entered: what is in it stays,
// and the removal says so.
TEST(RemoveAll, NeverEntersAnotherUsersDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  TempDir t;
  const std::string tree = t.sub("tree");
  writeTestFile(tree + "/foreign/theirs", "x", 0600);
  writeTestFile(tree + "/mine", "y", 0600);
  ASSERT_EQ(::chown((tree + "/foreign").c_str(), kOther, kOther), 0);
  Error err = removeAll(tree);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find(tree + "/foreign"), std::string::npos) << err.text();
  EXPECT_TRUE(exists(tree + "/foreign/theirs"));
  EXPECT_FALSE(exists(tree + "/mine")) << "the rest is still removed";
  // Empty, it goes.
  ASSERT_EQ(::unlink((tree + "/foreign/theirs").c_str()), 0);
  EXPECT_FALSE(removeAll(tree));
  EXPECT_FALSE(exists(tree));
}

TEST(SetDirMode, ChangesOnlyARealDirectoryOfTheUser) {
  TempDir t;
  const std::string dir = t.sub("dir");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string file = t.sub("file");
  writeTestFile(file, "", 0600);
  const std::string link = t.sub("link");
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);

  EXPECT_FALSE(setDirMode(dir, 04755)) << "set-id bits are dropped";
  EXPECT_EQ(modeOf(dir), 0755u);
  EXPECT_TRUE(setDirMode(link, 0777));
  EXPECT_TRUE(setDirMode(file, 0777));
  EXPECT_EQ(modeOf(dir), 0755u) << "not through the link";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_TRUE(setDirMode(t.sub("missing"), 0700).is(ErrNotExist));
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
  EXPECT_TRUE(setDirMode(dir, 0777));
  EXPECT_EQ(modeOf(dir), 0755u);
}

TEST(CheckOwnDir, AcceptsOnlyTheUsersDirectoryWithoutForbiddenBits) {
  TempDir t;
  const std::string dir = t.sub("dir");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string link = t.sub("link");
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  writeTestFile(t.sub("file"), "", 0600);
  EXPECT_FALSE(checkOwnDir(dir, 022));
  EXPECT_TRUE(checkOwnDir(link, 022));
  EXPECT_TRUE(checkOwnDir(t.sub("file"), 022));
  EXPECT_TRUE(checkOwnDir(t.sub("missing"), 022).is(ErrNotExist));
  ASSERT_EQ(::chmod(dir.c_str(), 0730), 0);
  EXPECT_TRUE(checkOwnDir(dir, 022));
  EXPECT_FALSE(checkOwnDir(dir, 0));
}

// The walk reports links and other users' directories but enters neither.
TEST(Walk, EntersNeitherLinksNorOtherUsersDirectories) {
  TempDir t;
  const std::string outside = t.sub("outside");
  writeTestFile(outside + "/secret", "s", 0600);
  const std::string root = t.sub("root");
  writeTestFile(root + "/a/file", "f", 0600);
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/a/link").c_str()), 0);
  bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    writeTestFile(root + "/foreign/theirs", "t", 0600);
    ASSERT_EQ(::chown((root + "/foreign").c_str(), kOther, kOther), 0);
  }
  std::map<std::string, char> seen;
  Error err = walk(root, [&](const std::string& p, const struct stat& st, const Error& e) {
    EXPECT_FALSE(e) << e.text();
    seen[p.substr(root.size())] = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f';
    return WalkStep::Continue;
  });
  EXPECT_FALSE(err) << err.text();
  std::map<std::string, char> want = {{"", 'd'}, {"/a", 'd'}, {"/a/file", 'f'}, {"/a/link", 'l'}};
  if (asRoot) want["/foreign"] = 'd';
  EXPECT_EQ(seen, want);

  // A link given as the root is reported, not entered.
  seen.clear();
  EXPECT_FALSE(walk(root + "/a/link", [&](const std::string& p, const struct stat& st, const Error&) {
    seen[p] = S_ISLNK(st.st_mode) ? 'l' : '?';
    return WalkStep::Continue;
  }));
  EXPECT_EQ(seen, (std::map<std::string, char>{{root + "/a/link", 'l'}}));
}

}  // namespace
}  // namespace pravel
