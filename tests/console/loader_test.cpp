// Loading the network module from a file, as the product does beside its
// executable.
#include "net/loader.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "console/console_server.h"
#include "net/curl_floor.h"
#include "net/module_abi.h"
#include "net/module_parts.h"
#include "support/paths.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

// Puts back the claim the run started with (the second run of the network
// suites claims one for the whole binary).
struct ClaimRestored {
  std::string was = claimedLibcurlVersion();
  ~ClaimRestored() { setClaimedLibcurlVersion(was); }
};

TEST(NetLoader, LoadsTheBuiltModuleFromItsDirectory) {
  const std::string path = test::buildDir() + "/" + kNetModuleFile;
  auto [mod, err] = loadNetModuleFile(path);
  ASSERT_FALSE(err) << err.text();
  ASSERT_NE(mod, nullptr);
  // The file's own copy, not the one linked into this test.
  EXPECT_NE(mod, netModule().first);
  EXPECT_EQ(loadNetModuleFile(path).first, mod);

  auto h = mod->newSha256();
  h->update("abc", 3);
  EXPECT_EQ(h->hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  test::LocalServer srv;
  srv.http().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
  srv.start();
  auto t = mod->newTransport();
  ASSERT_TRUE(t);
  HttpRequest req;
  req.url = srv.url() + "/";
  std::string body;
  auto [resp, perr] = t->perform(Context::background(), req, [&](const char* d, size_t n) {
    body.append(d, n);
    return true;
  });
  EXPECT_FALSE(perr) << perr.text();
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(body, "hello");

  // A cancelled context reaches the file's transport too.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  auto [r2, e2] = t->perform(ctx, req, [](const char*, size_t) { return true; });
  EXPECT_TRUE(e2 == ErrCanceled) << e2.text();
}

TEST(NetLoader, AMissingOrBrokenModuleIsAPlainError) {
  test::TempDir dir;
  test::writeTestFile(dir.sub("not-a-module.so"), "this is text, not a shared object\n");
  for (const std::string& path : {dir.sub(kNetModuleFile), dir.sub("not-a-module.so")}) {
    auto [mod, err] = loadNetModuleFile(path);
    EXPECT_EQ(mod, nullptr) << path;
    ASSERT_TRUE(err) << path;
    EXPECT_EQ(err.text().rfind("modulo di rete non disponibile: ", 0), 0u) << err.text();
    EXPECT_TRUE(test::noConsoleSentinel(err)) << err.text();
  }
}

TEST(NetLoader, VersionTextsAsLibcurlNumbersThem) {
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"7.80.0", 0x075000}, {"8.7.1", 0x080701}, {"7.88.1-DEV", 0x075801}, {"10.0.255", 0x0a00ff},
      {"7.80", std::nullopt}, {"7..1", std::nullopt}, {"7.256.0", std::nullopt}, {"7.8000.1", std::nullopt},
      {"", std::nullopt}, {"v7.80.0", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(curlfloor::parse(text), want) << text;
}

// The module refuses a libcurl below the floor when it is checked, before it
// hands out any transport; the diagnostic names libcurl and both versions.
TEST(NetLoader, ALibcurlBelowTheFloorIsRefused) {
  struct Case {
    const char* claimed;
    bool refused;
  };
  const Case cases[] = {
      {"7.54.0", true},
      {"7.63.0", true},
      {"7.64.0", true},   // just below
      {"7.64.1", false},  // the floor itself: macOS 11.0
      {"7.77.0", false},  // macOS 12.0
      {"7.84.0", false},  // macOS 13.0
      {"8.7.1", false},
      {"not a version", true},
  };
  ClaimRestored restore;
  for (const auto& c : cases) {
    setClaimedLibcurlVersion(c.claimed);
    Error err = checkNetModule(pravel_net_module());
    EXPECT_EQ(bool(err), c.refused) << c.claimed;
    EXPECT_EQ(err.is(ErrLibcurlTooOld), c.refused) << c.claimed << ": " << err.text();
    if (c.refused) {
      EXPECT_EQ(err.text(), "libcurl_too_old: libcurl " + std::string(c.claimed) + " è troppo vecchia: serve la " +
                                std::string(curlfloor::kCurlMinimum) + " o successiva");
    }
  }
  // Without a claim, this system's own libcurl is asked, and is new enough.
  setClaimedLibcurlVersion("");
  Error err = checkNetModule(pravel_net_module());
  EXPECT_FALSE(err) << err.text();
}

// A claim reaches the module's run-time choices too, in the module already
// loaded as soon as it is made, and never above the running libcurl.
TEST(NetLoader, AClaimedVersionDecidesTheModulesChoices) {
  ASSERT_FALSE(checkNetModule(pravel_net_module()));  // the module has been handed the claims since
  const unsigned running = curl_version_info(CURLVERSION_NOW)->version_num;
  ASSERT_GE(running, 0x075500u) << "this system's libcurl is older than the test assumes";
  struct Case {
    const char* claimed;
    unsigned asked;
    bool atLeast;
  };
  const Case cases[] = {
      {"7.64.1", 0x074001, true},  {"7.64.1", 0x074200, false}, {"7.64.1", 0x075000, false},
      {"7.80.0", 0x075000, true},  {"7.80.0", 0x075500, false}, {"", 0x075500, true},
      {"99.0.0", running + 1, false},  // a claim above the running libcurl changes nothing
  };
  ClaimRestored restore;
  for (const auto& c : cases) {
    setClaimedLibcurlVersion(c.claimed);
    EXPECT_EQ(netmod::curlAtLeast(c.asked), c.atLeast) << c.claimed << " asked 0x" << std::hex << c.asked;
  }
}

// Beside an executable in a shared directory, another user could add the
// module it lacks: a module is loaded only from a place that is root's or the
// user's and writable by nobody else.
TEST(NetLoader, AModuleOthersCouldHavePutThereIsRefused) {
  struct Case {
    const char* name;
    mode_t dirMode, fileMode;
    uid_t dirOwner;  // 0 here means the user running the test
    bool loads;
  } cases[] = {
      {"private directory", 0755, 0644, 0, true},
      {"sticky directory everyone may write", 01777, 0644, 0, false},
      {"directory the group may write", 0775, 0644, 0, false},
      {"module others may write", 0755, 0666, 0, false},
      {"directory of another user", 0755, 0644, 61917, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case: the ones before it have run.
    if (c.dirOwner != 0 && ::geteuid() != 0)
      GTEST_SKIP() << "SKIPPED, NOT PASSED: " << c.name << " needs root to give a directory away";
    test::TempDir t;
    const std::string dir = t.sub("bin");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string path = dir + "/" + kNetModuleFile;
    test::writeTestFile(path, test::readTestFile(test::buildDir() + "/" + kNetModuleFile), c.fileMode);
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    if (c.dirOwner != 0) {
      ASSERT_EQ(::chown(dir.c_str(), c.dirOwner, c.dirOwner), 0);
    }
    auto [mod, err] = loadNetModuleFile(path);
    EXPECT_EQ(mod != nullptr, c.loads) << err.text();
    // The refusal carries its own code, which tells the user what to do.
    EXPECT_EQ(err.is(ErrUnsafeInstall), !c.loads) << err.text();
    EXPECT_EQ(checkModulePlace(path).is(ErrUnsafeInstall), !c.loads);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
}

TEST(NetLoader, ExecutableDirectoryIsTheTestBinarys) {
  auto [dir, err] = executableDir();
  ASSERT_FALSE(err) << err.text();
  char real[PATH_MAX];
  ASSERT_NE(realpath((test::buildDir() + "/tests").c_str(), real), nullptr);
  EXPECT_EQ(dir, real);
}

}  // namespace
}  // namespace pravel
