// The permission queries behind pravelPerm and pravelOpenPane: the macOS
// behaviour over stand-in queries and a stand-in `open`, and the platforms
// without a permission screen.
#include "app/permissions.h"
#include "app/reopen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/os.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

using test::TempDir;

struct Asked {
  std::atomic<int> ax{0}, screen{0};
};

PermQueries queries(Asked& asked, bool screenOK, bool axOK) {
  PermQueries q;
  q.axOK = [axOK] { return axOK; };
  q.screenOK = [screenOK] { return screenOK; };
  q.axAsk = [&asked] { asked.ax++; };
  q.screenAsk = [&asked] { asked.screen++; };
  return q;
}

// A stand-in `open` that writes its argument count and arguments as one line
// into a FIFO, which the test holds open for reading and writing so that it
// never sees an end of file between lines.
class Opener {
 public:
  Opener() {
    fifo_ = dir_.sub("calls");
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    fd_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    path_ = dir_.sub("open");
    test::writeTestFile(path_, "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$*\" > " + fifo_ + "\n", 0755);
  }
  ~Opener() { close(fd_); }
  const std::string& path() const { return path_; }

  // The next line written, or none within `ms`.
  std::optional<std::string> next(int ms = 10000) {
    std::string line;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return std::nullopt;
      char c;
      if (read(fd_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

 private:
  TempDir dir_;
  std::string fifo_, path_;
  int fd_ = -1;
};

TEST(Permissions, RecordFromTheQueries) {
  struct Case {
    bool screen, ax;
    const char* json;
  } cases[] = {
      {false, false, R"({"supported":true,"screen":false,"ax":false})"},
      {true, false, R"({"supported":true,"screen":true,"ax":false})"},
      {false, true, R"({"supported":true,"screen":false,"ax":true})"},
      {true, true, R"({"supported":true,"screen":true,"ax":true})"},
  };
  for (auto& c : cases) {
    Asked asked;
    Permissions p = askingPermissions(queries(asked, c.screen, c.ax), "/nonexistent/open");
    EXPECT_EQ(permJSON(p.status()), c.json);
    // Reading the state never prompts.
    EXPECT_EQ(asked.ax + asked.screen, 0);
  }
}

// Accessibility: the system's prompt first (it lists the program and opens
// the pane from its own button), the pane itself from the second time on,
// never both at once. Screen recording: the request, then the pane.
TEST(Permissions, OpenPaneNeverPutsThePaneOverThePrompt) {
  Opener opener;
  Asked asked;
  Permissions p = askingPermissions(queries(asked, false, false), opener.path());

  // Values other than the two panes do nothing at all.
  for (const char* other : {"", "AX", "Screen", "ax ", "pane:ax", "x-apple.systempreferences:"}) p.openPane(other);
  EXPECT_EQ(asked.ax, 0);
  EXPECT_EQ(asked.screen, 0);

  p.openPane("ax");
  EXPECT_EQ(asked.ax, 1);
  EXPECT_EQ(asked.screen, 0);
  EXPECT_EQ(opener.next(200), std::nullopt) << "System Settings opened over the prompt";

  for (int again = 0; again < 2; ++again) {
    p.openPane("ax");
    EXPECT_EQ(asked.ax, 1) << "prompted again";
    EXPECT_EQ(opener.next(), std::string("1 ") + kPaneAx);
  }

  p.openPane("screen");
  EXPECT_EQ(asked.ax, 1);
  EXPECT_EQ(asked.screen, 1);
  EXPECT_EQ(opener.next(), std::string("1 ") + kPaneScreen);
  // Nothing else was started.
  EXPECT_EQ(opener.next(200), std::nullopt);
}

// The screen-recording answer comes from a fresh child at every poll, so a
// permission granted while the window is open turns the status green; any
// answer but a clean "1" counts as not granted.
TEST(Permissions, ScreenAccessIsAskedOfAFreshChild) {
  TempDir dir;
  const std::string answer = dir.sub("answer");
  struct Case {
    const char* name;
    const char* script;
    bool want;
  } cases[] = {
      {"granted", "printf '1\\n'", true},
      {"refused", "printf '0\\n'", false},
      {"no line feed", "printf 1", false},
      {"more than the answer", "printf '1\\n1\\n'", false},
      {"failed after the answer", "printf '1\\n'; exit 3", false},
      {"the answer on standard error", "printf '1\\n' >&2", false},
      {"hangs past the limit", "sleep 5; printf '1\\n'", false},
      {"asked with the internal flag", "[ \"$*\" = -screenperm ] && printf '1\\n'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string exe = dir.sub("child");
    test::writeTestFile(exe, std::string("#!/bin/sh\n") + c.script + "\n", 0755);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(screenAccessFromChild(exe, std::chrono::milliseconds(300))(), c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "the limit was not kept";
  }

  // Polled through the permission screen: the answer changes between polls.
  const std::string exe = dir.sub("changing");
  test::writeTestFile(exe, "#!/bin/sh\ncat " + answer + "\n", 0755);
  Asked asked;
  PermQueries q = queries(asked, false, true);
  q.screenOK = screenAccessFromChild(exe, std::chrono::seconds(5));
  Permissions p = askingPermissions(q, "/nonexistent/open");
  test::writeTestFile(answer, "0\n", 0600);
  EXPECT_EQ(permJSON(p.status()), R"({"supported":true,"screen":false,"ax":true})");
  test::writeTestFile(answer, "1\n", 0600);
  EXPECT_EQ(permJSON(p.status()), R"({"supported":true,"screen":true,"ax":true})");
}

TEST(Permissions, OpenerThatCannotStartIsIgnored) {
  Asked asked;
  Permissions p = askingPermissions(queries(asked, false, false), "/nonexistent/open");
  p.openPane("screen");
  p.openPane("ax");
  EXPECT_EQ(asked.screen, 1);
  EXPECT_EQ(asked.ax, 1);
}

TEST(Permissions, NoPermissionScreenOffMacOS) {
  Permissions none = noPermissions();
  EXPECT_EQ(permJSON(none.status()), R"({"supported":false,"screen":false,"ax":false})");
  none.openPane("ax");  // does nothing, and must not fail
  if (std::string(platform::osName()) != "darwin") {
    EXPECT_EQ(permJSON(platformPermissions(Tools{}, Timings{}).status()),
              R"({"supported":false,"screen":false,"ax":false})");
  }
}

// The bundle is read off the executable's own path, never guessed: anything
// but "<name>.app/Contents/MacOS/<file>" offers no reopen.
TEST(Reopen, BundleOfTheExecutable) {
  struct Case {
    const char* exe;
    const char* bundle;
  } cases[] = {
      {"/Applications/Morvik Pravel.app/Contents/MacOS/Morvik Pravel", "/Applications/Morvik Pravel.app"},
      {"/Users/anna/Downloads/Morvik Pravel 2.app/Contents/MacOS/Morvik Pravel",
       "/Users/anna/Downloads/Morvik Pravel 2.app"},
      {"/usr/lib/morvik-pravel/morvik-pravel", ""},
      {"/opt/Contents/MacOS/Morvik Pravel", ""},
      {"/Applications/Morvik Pravel.app/Contents/Resources/Morvik Pravel", ""},
      {"/Applications/Morvik Pravel.app/Contents/MacOS/", ""},
      {"/.app/Contents/MacOS/Morvik Pravel", ""},
      {"Contents/MacOS/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bundleOf(c.exe), c.bundle) << c.exe;
}

// Reopening starts `open -n <bundle>` (a new instance although this one runs)
// without waiting for it, and the record says it is offered; without a bundle,
// or off macOS, nothing is offered.
TEST(Reopen, StartsANewInstanceOfTheBundleThroughOpen) {
  Opener opener;
  Asked asked;
  const Permissions base = askingPermissions(queries(asked, false, true), opener.path());

  Permissions none = withReopen(base, opener.path(), "");
  EXPECT_FALSE(none.reopen);
  EXPECT_EQ(permJSON(none.status()), R"({"supported":true,"screen":false,"ax":true})");
  Permissions off = withReopen(noPermissions(), opener.path(), "/Applications/Morvik Pravel.app");
  EXPECT_EQ(permJSON(off.status()), R"({"supported":false,"screen":false,"ax":false})");

  Permissions p = withReopen(base, opener.path(), "/Applications/Morvik Pravel.app");
  EXPECT_EQ(permJSON(p.status()), R"({"supported":true,"screen":false,"ax":true,"reopen":true})");
  ASSERT_TRUE(p.reopen);
  EXPECT_TRUE(p.reopen());
  EXPECT_EQ(opener.next(), std::string("2 -n /Applications/Morvik Pravel.app"));
  EXPECT_EQ(opener.next(200), std::nullopt) << "started once";
  EXPECT_EQ(asked.ax + asked.screen, 0) << "reopening asks for nothing";

  EXPECT_FALSE(withReopen(base, "/nonexistent/open", "/Applications/Morvik Pravel.app").reopen());
}

}  // namespace
}  // namespace pravel
