// A private temporary directory removed (with everything in it) at scope end.
#pragma once

#include <string>

namespace pravel::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with `rel`.
  std::string sub(const std::string& rel) const;

 private:
  std::string path_;
};

// Writes `content` to `path` with `mode`, creating parent directories; fails the test on error.
void writeTestFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string readTestFile(const std::string& path);

}  // namespace pravel::test
