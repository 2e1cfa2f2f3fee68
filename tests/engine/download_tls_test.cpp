// The download over the real network module, against a local TLS server that
// answers for the release hosts (their names pinned to 127.0.0.1).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/fs.h"
#include "engine/download.h"
#include "engine/errors.h"
#include "fake_net.h"
#include "net/loader.h"
#include "support/tempdir.h"
#include "support/tls_server.h"

namespace pravel {
namespace {

const std::string kBody = std::string(200000, 'r') + "the end";

std::string percentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class DownloadTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [mod, err] = netModule();
    ASSERT_FALSE(err) << err.text();
    net = mod;
    cert = test::makeSelfSignedCert(tmp.path(), {"github.com", "objects.githubusercontent.com",
                                                 "release-assets.githubusercontent.com", "evil.example"});
    tls = std::make_unique<test::LocalServer>(cert);
    auto& h = tls->http();
    h.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBody, "application/octet-stream");
    });
    h.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // "/hop/N?to=URL": a redirect to URL.
    h.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    h.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kBody.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(kBody.data(), 65536);
                                 tls->release().wait();
                                 return false;
                               });
    });
    tls->start();
    plain.http().Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBody, "application/octet-stream");
    });
    plain.start();
    for (const char* host :
         {"github.com", "objects.githubusercontent.com", "release-assets.githubusercontent.com", "evil.example"}) {
      opts.resolve.push_back(std::string(host) + ":" + std::to_string(tls->port()) + ":127.0.0.1");
      opts.resolve.push_back(std::string(host) + ":" + std::to_string(plain.port()) + ":127.0.0.1");
    }
    opts.caFile = cert.certFile;
    opts.timings.downloadConnect = std::chrono::seconds(5);
    opts.timings.downloadTLS = std::chrono::seconds(5);
    opts.timings.downloadHeaders = std::chrono::seconds(5);
    opts.timings.downloadOverall = std::chrono::seconds(30);
  }

  std::string at(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(tls->port()) + path;
  }
  // A chain of redirects through `hosts`, each hop on the next host, ending at `last`.
  std::string chain(const std::vector<std::string>& hosts, const std::string& last) const {
    std::string url = last;
    for (size_t i = hosts.size(); i-- > 0;) {
      url = at(hosts[i], "/hop/" + std::to_string(i) + "?to=" + percentEncode(url));
    }
    return url;
  }

  Error get(const std::string& url, const Context& ctx = Context::background()) {
    return download(ctx, *net, opts, url, test::sha256Hex(kBody), dest);
  }

  bool destExists() const {
    struct stat st {};
    return !lstatPath(dest, &st);
  }

  test::TempDir tmp;
  std::string dest = tmp.sub("download");
  const NetModule* net = nullptr;
  test::TestCert cert;
  std::unique_ptr<test::LocalServer> tls;
  test::LocalServer plain;
  DownloadOptions opts;
};

TEST_F(DownloadTLSTest, RedirectsOverTLS) {
  const std::string file = at("objects.githubusercontent.com", "/file");
  std::string plainFile = "http://objects.githubusercontent.com:" + std::to_string(plain.port()) + "/file";
  struct Case {
    const char* name;
    std::string url;
    bool ok;
  } cases[] = {
      {"no redirect", at("github.com", "/file"), true},
      {"five redirects, upper case and ports",
       chain({"github.com", "GITHUB.COM", "Objects.GitHubUserContent.com", "release-assets.githubusercontent.com",
              "github.com"},
             at("RELEASE-ASSETS.githubusercontent.com", "/file")),
       true},
      {"six redirects",
       chain({"github.com", "github.com", "github.com", "github.com", "github.com", "github.com"}, file), false},
      {"to plain http", chain({"github.com"}, plainFile), false},
      {"to another host", chain({"github.com"}, at("evil.example", "/file")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = get(c.url);
    if (c.ok) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(test::readTestFile(dest), kBody);
      ASSERT_FALSE(removePath(dest));
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(endsWith(err.text(), "redirect non consentito")) << err.text();
      EXPECT_FALSE(destExists());
    }
  }
}

TEST_F(DownloadTLSTest, NotFoundCreatesNoFile) {
  Error err = get(at("github.com", "/missing"));
  EXPECT_EQ(err.text(), "http 404");
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTLSTest, UntrustedServerFails) {
  opts.caFile.clear();  // the system store does not know the test's certificate
  Error err = get(at("github.com", "/file"));
  EXPECT_TRUE(err);
  EXPECT_FALSE(destExists());
}

TEST_F(DownloadTLSTest, CancelledTransferRemovesItsPartialFile) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Error err;
  std::thread t([&, c = ctx] { err = get(at("github.com", "/stall"), c); });
  // Wait until part of the body has reached the file.
  for (int i = 0; i < 1000; ++i) {
    struct stat st {};
    if (!lstatPath(dest, &st) && st.st_size > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  struct stat st {};
  ASSERT_FALSE(lstatPath(dest, &st));
  EXPECT_GT(st.st_size, 0);
  cancel();
  t.join();
  EXPECT_TRUE(err.is(ErrCanceled)) << err.text();
  EXPECT_FALSE(destExists());
}

}  // namespace
}  // namespace pravel
