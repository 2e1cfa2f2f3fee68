// What RustDesk's log of a run says about the key: the two causes RustDesk
// logs for a refused key exchange are found, whatever else the log holds and
// wherever in its tail the line is; nothing else counts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "engine/darwin_profile.h"
#include "engine/linux_profile.h"
#include "engine/server_log.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

const std::string kPrefix = "[2026-01-01 10:00:00.000000 +01:00] ERROR [src/rendezvous_mediator.rs:177] ";
const std::string kMismatch = kPrefix + "rendezvous mediator error: Signature mismatch in key exchange\n";
const std::string kInvalid =
    kPrefix + "rendezvous mediator error: Handshake failed: invalid public key from rendezvous server\n";
const std::string kNoise = "[2026-01-01 10:00:00.000000 +01:00] INFO [src/server.rs:1] started\n";

TEST(ServerLog, NamesTheKeyOnlyForItsTwoCauses) {
  struct Case {
    const char* name;
    std::string log;  // RustDesk_rCURRENT.log; "" writes none
    bool want;
  } cases[] = {
      {"a key of another server", kNoise + kMismatch + kNoise, true},
      {"a key that cannot be used", kInvalid, true},
      {"a server out of reach", kNoise + kPrefix + "rendezvous mediator error: Connection refused (os error 111)\n",
       false},
      {"the cause outside a mediator error", kPrefix + "Signature mismatch in key exchange\n", false},
      {"the cause on the line after a mediator error", kPrefix + "rendezvous mediator error: timeout\n" +
                                                            "Signature mismatch in key exchange\n",
       false},
      {"the line at the end of a long log", std::string(3 * kServerLogTail, 'x') + "\n" + kMismatch, true},
      {"the line only before the tail that is read", kMismatch + std::string(2 * kServerLogTail, 'x'), false},
      {"no log", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const std::string dir = tmp.sub("server");
    ASSERT_FALSE(mkdirAll(dir, 0700));
    if (!c.log.empty()) test::writeTestFile(dir + "/RustDesk_rCURRENT.log", c.log, 0600);
    EXPECT_EQ(keyRefusedInLog(dir), c.want);
  }
}

// Only regular files in the directory itself count: a link (to a file or as
// the directory), a subdirectory and a pipe are passed over, and a pipe never
// holds the reader up.
TEST(ServerLog, ReadsOnlyRegularFilesOfTheDirectoryItself) {
  test::TempDir tmp;
  const std::string elsewhere = tmp.sub("elsewhere.log");
  test::writeTestFile(elsewhere, kMismatch, 0600);
  const std::string dir = tmp.sub("server");
  ASSERT_FALSE(mkdirAll(dir + "/old", 0700));
  test::writeTestFile(dir + "/old/RustDesk_r00001.log", kMismatch, 0600);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir + "/RustDesk_rCURRENT.log").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe.log").c_str(), 0600), 0);
  EXPECT_FALSE(keyRefusedInLog(dir));
  EXPECT_FALSE(keyRefusedInLog(tmp.sub("missing")));

  const std::string real = tmp.sub("real");
  ASSERT_FALSE(mkdirAll(real, 0700));
  test::writeTestFile(real + "/RustDesk_rCURRENT.log", kInvalid, 0600);
  ASSERT_EQ(::symlink(real.c_str(), tmp.sub("linked").c_str()), 0);
  EXPECT_FALSE(keyRefusedInLog(tmp.sub("linked")));
  EXPECT_TRUE(keyRefusedInLog(real));
}

// Where each profile looks: RustDesk's log directory for the private home
// (hbb_common's log_path) plus the server's mode name.
TEST(ServerLog, EachProfileLooksUnderThePrivateHome) {
  EXPECT_EQ(darwinPaths("/run", {"HOME=/Users/u"}, 501, "/tmp").logs, "/run/home/Library/Logs/RustDesk/server");
  EXPECT_EQ(linuxPaths("/run", {"HOME=/home/u"}, 1000, "/tmp", "/home/u").logs,
            "/run/home/.local/share/logs/RustDesk/server");
}

}  // namespace
}  // namespace pravel
