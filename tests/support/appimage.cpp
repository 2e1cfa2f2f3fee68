/*
 * Builds a shell script with a tar archive joined to its end and returns the bytes as a string,
 * without writing a file. standinAppImage supplies a callback that fills the standard tree.
 * makeAppImage runs it on a scratch directory, archives the result and puts the extracting script
 * in front.
 */
#include "support/appimage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/process.h"
#include "support/paths.h"
#include "support/tempdir.h"

namespace pravel::test {

namespace {

std::string tool(const char* name) {
  struct stat st {};
  std::string usr = std::string("/usr/bin/") + name;
  // /bin is not checked, so a tool found in neither place shows up only when its path is run.
  return ::stat(usr.c_str(), &st) == 0 ? usr : std::string("/bin/") + name;
}

}  // namespace

std::string makeAppImage(const std::function<void(const std::string& tree)>& fill, const std::string& prelude) {
  TempDir dir;
  std::string tree = dir.sub("tree");
  ::mkdir(tree.c_str(), 0755);
  fill(tree);
  ProcSpec tar;
  tar.path = tool("tar");
  tar.args = {"-cf", dir.sub("payload.tar"), "-C", tree, "."};
  RunResult r = runCapture(Context::background(), tar, std::chrono::seconds(2));
  EXPECT_TRUE(r.exitedZero()) << r.output;
  // The archive follows the script's last line; tail finds it by line count.
  const std::string body =
      "if [ \"$1\" != --appimage-extract ]; then\n"
      "  echo 'stand-in AppImage: only --appimage-extract' >&2\n"
      "  exit 2\n"
      "fi\n" +
      prelude +
      "'" + tool("mkdir") + "' squashfs-root || exit 1\n"
      "'" + tool("tail") + "' -n +@@ \"$0\" | '" + tool("tar") + "' -xvf - -C squashfs-root || exit 1\n"
      "exit 0\n";
  std::string script = "#!/bin/sh\n" + body;
  size_t lines = 0;
  for (char c : script) lines += c == '\n';
  // The number adds no newline, so the count stays right: with no prelude the script has 8 lines
  // and tail starts at +9. The first "@@" is the one replaced, so a prelude must not contain that
  // pair, and a nonempty one must end in a newline.
  script.replace(script.find("@@"), 2, std::to_string(lines + 1));
  return script + readTestFile(dir.sub("payload.tar"));
}

std::string standinAppImage(const std::string& conf, const std::string& prelude) {
  auto fill = [&](const std::string& tree) {
    writeTestFile(tree + "/AppRun",
                  "#!/bin/sh\n"
                  "HERE=$('" + tool("dirname") + "' \"$('" + tool("readlink") + "' -f \"$0\")\")\n"
                  "export APPDIR=\"$HERE\"\n"
                  "exec \"$HERE/usr/bin/rustdesk\" \"$@\"\n",
                  0755);
    writeTestFile(tree + "/usr/bin/rustdesk", readTestFile(standin("rustdesk")), 0755);
    writeTestFile(tree + "/usr/bin/standin.conf", "LAYOUT=linux\n" + conf, 0644);
  };
  return makeAppImage(fill, prelude);
}

}  // namespace pravel::test
