#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/strings.h"

namespace pravel::test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pravel-test-XXXXXX";
  char* p = mkdtemp(tmpl.data());
  if (!p) ADD_FAILURE() << "mkdtemp failed";
  path_ = cleanPath(tmpl);
}

TempDir::~TempDir() { (void)removeAll(path_); }

std::string TempDir::sub(const std::string& rel) const { return joinPath(path_, rel); }

void writeTestFile(const std::string& path, const std::string& content, unsigned mode) {
  std::string dir = dirName(path);
  std::string cur;
  for (const auto& part : split(dir, '/')) {
    if (part.empty()) {
      cur = "/";
      continue;
    }
    cur = joinPath(cur, part);
    ::mkdir(cur.c_str(), 0755);
  }
  auto err = writeFile(path, content, mode);
  ASSERT_FALSE(err) << err.text();
  ::chmod(path.c_str(), mode);
}

std::string readTestFile(const std::string& path) {
  auto [data, err] = readFile(path);
  EXPECT_FALSE(err) << err.text();
  return data;
}

}  // namespace pravel::test
