#include "runstate/breadcrumb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

using test::TempDir;

WallTime at(const char* s) { return *parseRFC3339(s); }

TEST(Breadcrumb, FirstAndSecondWriteBytes) {
  TempDir dir;
  Breadcrumb b;
  b.runDir = dir.sub("run-00112233445566ff");
  b.created = at("2026-12-15T10:00:00Z");
  ASSERT_FALSE(writeBreadcrumb(dir.path(), b));
  std::string path = dir.sub("session.json");
  EXPECT_EQ(test::readTestFile(path),
            "{\"run_dir\":\"" + b.runDir + "\",\"created\":\"2026-12-15T10:00:00Z\"}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  b.relay = "relay.example:21116";
  b.guards.push_back({"/home/u/Library/Preferences/com.carriez.RustDesk", b.runDir + "/backup/0", false, {}});
  b.scratch.push_back({"/tmp/RustDesk-501", true});
  b.created = at("2026-12-15T10:00:00.120Z");
  ASSERT_FALSE(writeBreadcrumb(dir.path(), b));
  EXPECT_EQ(test::readTestFile(path),
            "{\"run_dir\":\"" + b.runDir +
                "\",\"relay\":\"relay.example:21116\",\"guards\":[{\"dir\":\"/home/u/Library/Preferences/"
                "com.carriez.RustDesk\",\"backup\":\"" +
                b.runDir +
                "/backup/0\",\"existed\":false}],\"scratch\":[{\"dir\":\"/tmp/RustDesk-501\",\"existed\":true}],"
                "\"created\":\"2026-12-15T10:00:00.12Z\"}");
  auto [back, err] = decodeBreadcrumb(test::readTestFile(path));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(back.runDir, b.runDir);
  EXPECT_EQ(back.relay, b.relay);
  ASSERT_EQ(back.guards.size(), 1u);
  EXPECT_EQ(back.guards[0].backup, b.runDir + "/backup/0");
  ASSERT_EQ(back.scratch.size(), 1u);
  EXPECT_TRUE(back.scratch[0].existed);
  EXPECT_EQ(back.created, b.created);
}

TEST(Breadcrumb, KeptEntriesSurviveTheFile) {
  Breadcrumb b;
  b.runDir = "/r";
  b.guards.push_back({"/g", "/r/backup/0", true, {"link", "sub/fifo"}});
  auto [back, err] = decodeBreadcrumb(encodeBreadcrumb(b));
  ASSERT_FALSE(err);
  EXPECT_EQ(back.guards[0].keep, (std::vector<std::string>{"link", "sub/fifo"}));
}

TEST(Breadcrumb, StrictReading) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"run_dir":"/r","created":"2026-12-15T10:00:00Z","later":{"x":[1]}})", true},
      {R"({"run_dir":"/r"})", true},
      {R"({})", true},
      {R"({"run_dir":null,"guards":null})", true},
      {R"({"run_dir":"/r","guards":[{"dir":"/g","backup":"/b","existed":"yes"}]})", false},
      {R"({"run_dir":5})", false},
      {R"({"run_dir":"/r","scratch":{}})", false},
      {R"({"run_dir":"/r","kill_dirs":[1]})", false},
      {R"({"run_dir":"/r","created":"yesterday"})", false},
      {R"({)", false},
      {R"([])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!decodeBreadcrumb(c.json).second, c.ok) << c.json;
}

TEST(Breadcrumb, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  Breadcrumb b;
  b.runDir = "/first";
  ASSERT_FALSE(writeBreadcrumb(dir.path(), b));
  // A directory in the way of the temporary file makes the write fail.
  ASSERT_EQ(::mkdir(dir.sub("session.json.tmp").c_str(), 0700), 0);
  b.runDir = "/second";
  EXPECT_TRUE(writeBreadcrumb(dir.path(), b));
  EXPECT_EQ(decodeBreadcrumb(test::readTestFile(dir.sub("session.json"))).first.runDir, "/first");
}

}  // namespace
}  // namespace pravel
