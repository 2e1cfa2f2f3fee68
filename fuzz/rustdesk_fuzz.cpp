// What RustDesk writes that the engine reads: the standard output of an ID
// query (parseID) and the secrets file (keyConfirmed, passwordSet). Each is
// compared with a direct reading of the rule it implements:
//   ID: the first line (up to a line feed or the end) that is 6 to 12 ASCII
//       digits and nothing else
//   key: some line begins with "key_confirmed = true"
//   password: some line begins with "password = '", then at least one
//             character that is not a single quote, then a single quote
// The patterns read the file as UTF-8. How RE2 treats bytes that are not
// well-formed UTF-8 inside "[^']" is its own affair (it takes some overlong
// forms as characters, and no stray continuation byte), so the password rule
// is compared only for well-formed files; RustDesk writes that line in ASCII
// and the engine's own password is ASCII too.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "engine/launch.h"
#include "engine/rustdesk_files.h"
#include "fuzz_check.h"

namespace {

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string referenceID(std::string_view s) {
  for (size_t p = 0; p <= s.size();) {
    size_t nl = s.find('\n', p);
    std::string_view line = s.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
    bool digits = line.size() >= 6 && line.size() <= 12;
    for (unsigned char c : line) digits = digits && digit(c);
    if (digits) return std::string(line);
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  return "";
}

// Whether some line of `s` (the text start, or after a line feed) begins
// with `prefix`.
bool someLineBegins(std::string_view s, std::string_view prefix) {
  for (size_t p = 0;;) {
    if (s.substr(p).rfind(prefix, 0) == 0) return true;
    size_t nl = s.find('\n', p);
    if (nl == std::string_view::npos) return false;
    p = nl + 1;
  }
}

bool referenceKey(std::string_view s) { return someLineBegins(s, "key_confirmed = true"); }

bool referencePassword(std::string_view s) {
  for (size_t p = 0; p < s.size();) {
    if (s.substr(p).rfind("password = '", 0) == 0) {
      size_t q = p + 12, chars = 0;
      while (q < s.size() && s[q] != '\'') {
        size_t n = fuzz::utf8Length(s, q);
        if (n == 0) break;
        q += n;
        ++chars;
      }
      if (chars > 0 && q < s.size() && s[q] == '\'') return true;
    }
    size_t nl = s.find('\n', p);
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  return false;
}

// One file reused for every input.
const std::string& secretsPath() {
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pravel-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir.data()) != nullptr);
    return dir + "/RustDesk.toml";
  }();
  return path;
}

void writeAll(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  FUZZ_CHECK(pravel::parseID(in) == referenceID(in));

  writeAll(secretsPath(), in);
  FUZZ_CHECK(pravel::keyConfirmed(secretsPath()) == referenceKey(in));
  bool pw = pravel::passwordSet(secretsPath());
  if (fuzz::validUTF8(in)) FUZZ_CHECK(pw == referencePassword(in));
  return 0;
}
