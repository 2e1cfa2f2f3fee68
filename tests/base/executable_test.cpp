#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/fs.h"
#include "platform/os.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// The path of the running executable: a file that is there, reached through
// links, or gone since the start (where the modules beside it are still looked
// for), and the cases with nothing to resolve.
TEST(ExecutablePath, NamesWhereTheProgramStartedFrom) {
  test::TempDir tmp;
  const std::string base = real(tmp.path());
  test::writeTestFile(tmp.sub("bin/prog"), "#!/bin/sh\n", 0755);
  ASSERT_EQ(symlink("bin", tmp.sub("linkdir").c_str()), 0);
  ASSERT_EQ(symlink("bin/prog", tmp.sub("linkprog").c_str()), 0);
  ASSERT_EQ(symlink("bin/removed", tmp.sub("dangling").c_str()), 0);
  struct Case {
    std::string started;
    std::string want;
  } cases[] = {
      {tmp.sub("bin/prog"), base + "/bin/prog"},
      {tmp.sub("linkdir/prog"), base + "/bin/prog"},
      {tmp.sub("linkprog"), base + "/bin/prog"},
      {tmp.sub("linkdir/removed"), base + "/bin/removed"},  // removed since it started
      {tmp.sub("dangling"), base + "/dangling"},            // the link's own place
      {tmp.sub("nodir/prog"), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::executablePathFrom(c.started), c.want) << c.started;
}

TEST(ExecutablePath, TheRunningProgramIsItself) {
  std::string self = platform::executablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self, real(self));
  EXPECT_EQ(baseName(self), "test_base");
}

}  // namespace
}  // namespace pravel
