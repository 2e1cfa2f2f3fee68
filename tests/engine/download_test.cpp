// The verified download: size cap, digest, status, redirects and cancellation,
// over an in-memory transport.
#include "engine/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/fs.h"
#include "engine/errors.h"
#include "engine/url.h"
#include "fake_net.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

using test::Body;
using test::FakeAnswer;
using test::FakeTransport;

const std::string kURL = "https://github.com/rustdesk/rustdesk/releases/download/1.4.9/x.dmg";

class DownloadTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeTransport> net = std::make_shared<FakeTransport>();
  NetModule mod = test::fakeModule(net);
  test::TempDir tmp;
  std::string dest = tmp.sub("download");

  Error get(const std::string& sha, const Context& ctx = Context::background()) {
    return download(ctx, mod, DownloadOptions{}, kURL, sha, dest);
  }
  bool destExists() {
    struct stat st {};
    return !lstatPath(dest, &st);
  }
};

TEST_F(DownloadTest, SizeCapAllowsExactly128MiB) {
  struct Case {
    uint64_t size;
    bool ok;
  } cases[] = {{kDownloadLimit, true}, {kDownloadLimit + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Body body("0123456789abcdef", c.size);
    net->answer(kURL, {200, "", body, -1});
    Error err = get(body.digest());
    if (c.ok) {
      ASSERT_FALSE(err) << err.text();
      struct stat st {};
      ASSERT_FALSE(lstatPath(dest, &st));
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.size);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ASSERT_FALSE(removePath(dest));
    } else {
      EXPECT_EQ(err.text(), "file troppo grande");
      EXPECT_FALSE(destExists());
    }
  }
}

TEST_F(DownloadTest, DigestMustMatchExactly) {
  Body body = Body::of("the release file");
  std::string good = body.digest();
  std::string upper = toLower(good);
  for (auto& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, good);  // the digest has letters
  struct Case {
    const char* name;
    std::string expected;
    bool ok;
  } cases[] = {
      {"right", good, true},
      {"upper case", upper, false},
      {"other", test::sha256Hex("another file"), false},
      {"truncated", good.substr(0, 63), false},
      {"empty", "", false},
  };
  net->answer(kURL, {200, "", body, -1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = get(c.expected);
    if (c.ok) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(test::readTestFile(dest), "the release file");
    } else {
      EXPECT_TRUE(err.is(ErrSHA256Mismatch)) << err.text();
      EXPECT_EQ(err.text(), "sha256 mismatch");
      EXPECT_FALSE(destExists());
    }
  }
}

TEST_F(DownloadTest, OtherStatusCreatesNoFile) {
  for (int status : {404, 500, 204, 206, 302}) {
    SCOPED_TRACE(status);
    Body body = Body::of("not the file");
    net->answer(kURL, {status, "", body, -1});  // a 302 without Location is an answer, not a redirect
    Error err = get(body.digest());
    EXPECT_EQ(err.text(), "http " + std::to_string(status));
    EXPECT_FALSE(destExists());
  }
}

TEST_F(DownloadTest, ExistingDestinationIsTruncated) {
  test::writeTestFile(dest, std::string(1000, 'z'), 0644);
  Body body = Body::of("short");
  net->answer(kURL, {200, "", body, -1});
  ASSERT_FALSE(get(body.digest()));
  EXPECT_EQ(test::readTestFile(dest), "short");
}

TEST_F(DownloadTest, UncreatableDestinationIsTheFileSystemError) {
  Body body = Body::of("x");
  net->answer(kURL, {200, "", body, -1});
  dest = tmp.sub("missing/dir/download");
  Error err = get(body.digest());
  EXPECT_TRUE(err.is(ErrNotExist)) << err.text();
}

TEST_F(DownloadTest, SendsUserAgentWithoutVersion) {
  Body body = Body::of("x");
  net->answer(kURL, {200, "", body, -1});
  ASSERT_FALSE(get(body.digest()));
  auto seen = net->seen();
  ASSERT_EQ(seen.size(), 1u);
  bool found = false;
  for (const auto& [k, v] : seen[0].headers) {
    if (toLower(k) == "user-agent") {
      EXPECT_EQ(v, "morvik-pravel");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(DownloadTest, RedirectChains) {
  const std::string obj = "https://objects.githubusercontent.com/a/b";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> hops;  // Location, resolved URL
    bool followed;
  } cases[] = {
      {"five redirects", {{obj + "1", obj + "1"}, {obj + "2", obj + "2"}, {obj + "3", obj + "3"},
                          {obj + "4", obj + "4"}, {obj + "5", obj + "5"}}, true},
      {"six redirects", {{obj + "1", obj + "1"}, {obj + "2", obj + "2"}, {obj + "3", obj + "3"},
                         {obj + "4", obj + "4"}, {obj + "5", obj + "5"}, {obj + "6", obj + "6"}}, false},
      {"upper-case host", {{"https://OBJECTS.GitHubUserContent.COM/x", "https://OBJECTS.GitHubUserContent.COM/x"}}, true},
      {"explicit port", {{"https://release-assets.githubusercontent.com:8443/x",
                          "https://release-assets.githubusercontent.com:8443/x"}}, true},
      {"upper-case scheme", {{"HTTPS://github.com/y", "HTTPS://github.com/y"}}, true},
      {"absolute path on the same host", {{"/rustdesk/other.dmg", "https://github.com/rustdesk/other.dmg"}}, true},
      {"relative path", {{"other.dmg", "https://github.com/rustdesk/rustdesk/releases/download/1.4.9/other.dmg"}}, true},
      {"plain http", {{"http://objects.githubusercontent.com/x", "http://objects.githubusercontent.com/x"}}, false},
      {"host outside the list", {{"https://example.com/x", "https://example.com/x"}}, false},
      {"allowed name as a subdomain", {{"https://github.com.example.com/x", "https://github.com.example.com/x"}}, false},
      {"allowed name as user information", {{"https://github.com@example.com/x", "https://github.com@example.com/x"}}, false},
      {"backslash trick", {{"https://example.com\\@github.com/x", "https://example.com\\@github.com/x"}}, false},
      {"second hop leaves the list", {{obj + "1", obj + "1"}, {"https://evil.test/x", "https://evil.test/x"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net = std::make_shared<FakeTransport>();
    mod = test::fakeModule(net);
    Body body = Body::of("the file at the end");
    std::string from = kURL;
    for (const auto& [loc, resolved] : c.hops) {
      net->answer(from, {302, loc, Body::of("moved"), -1});
      from = resolved;
    }
    // The final host serves the right file, also where it must not be reached.
    net->answer(from, {200, "", body, -1});
    Error err = get(body.digest());
    if (c.followed) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(net->seen().back().url, from);
      EXPECT_EQ(test::readTestFile(dest), "the file at the end");
      ASSERT_FALSE(removePath(dest));
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(endsWith(err.text(), "redirect non consentito")) << err.text();
      EXPECT_EQ(net->seen().size(), c.hops.size());  // the refused URL was never asked for
      EXPECT_FALSE(destExists());
    }
  }
}

TEST_F(DownloadTest, CancelDuringBodyRemovesPartialFile) {
  Body body("abc", 1 << 20);
  net->answer(kURL, {200, "", body, 300000});
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Error err;
  std::thread t([&, c = ctx] { err = get(body.digest(), c); });
  ASSERT_TRUE(net->stalled.wait(Clock::now() + std::chrono::seconds(10)));
  struct stat st {};
  ASSERT_FALSE(lstatPath(dest, &st));  // the partial file exists while the transfer runs
  EXPECT_EQ(st.st_size, 300000);
  cancel();
  t.join();
  EXPECT_TRUE(err.is(ErrCanceled)) << err.text();
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTest, TransportFailureIsReturned) {
  Error err = get(test::sha256Hex(""));  // no answer configured: connection refused
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("connection refused"), std::string::npos);
  EXPECT_FALSE(destExists());
}

TEST(URLTest, Parts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    bool userInfo;
  } cases[] = {
      {"https://github.com/a", "https", "github.com", false},
      {"HTTPS://GitHub.COM:443/a", "https", "github.com", false},
      {"https://u:p@Example.com:8/a", "https", "example.com", true},
      {"https://[::1]:8443/a", "https", "::1", false},
      {"https://host?x=1", "https", "host", false},
      {"/relative", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(urlScheme(c.url), c.scheme);
    EXPECT_EQ(urlHost(c.url), c.host);
    EXPECT_EQ(urlHasUserInfo(c.url), c.userInfo);
  }
}

TEST(URLTest, ResolveReference) {
  const std::string base = "https://github.com/r/d/file.dmg?x=1#f";
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"https://objects.githubusercontent.com/z", "https://objects.githubusercontent.com/z"},
      {"//objects.githubusercontent.com/z", "https://objects.githubusercontent.com/z"},
      {"/abs/path", "https://github.com/abs/path"},
      {"rel.dmg", "https://github.com/r/d/rel.dmg"},
      {"?y=2", "https://github.com/r/d/file.dmg?y=2"},
      {"/p#frag", "https://github.com/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(resolveReference(base, c.ref), c.want);
  }
}

}  // namespace
}  // namespace pravel
