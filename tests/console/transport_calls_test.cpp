// What the libcurl transport asks of libcurl, watched through the module's
// seam (net/curl_calls.h): the options that decide trust, and the paths kept
// for a libcurl at the floor.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "console/console_server.h"
#include "net/curl_calls.h"
#include "net/curl_floor.h"
#include "net/loader.h"
#include "net/module_parts.h"
#include "support/tls_server.h"

namespace pravel {
namespace {

using netmod::CurlCall;
using test::LocalServer;

// Watches the calls for the life of the object; every watched call is kept.
class Watch {
 public:
  Watch() {
    netmod::watchCurlCalls([this](const CurlCall& c) {
      MutexLock l(mu_);
      calls_.push_back(c);
    });
  }
  ~Watch() { netmod::watchCurlCalls(nullptr); }
  std::vector<CurlCall> calls() {
    MutexLock l(mu_);
    return calls_;
  }
  void clear() {
    MutexLock l(mu_);
    calls_.clear();
  }

 private:
  Mutex mu_;
  std::vector<CurlCall> calls_ GUARDED_BY(mu_);
};

std::unique_ptr<LocalServer> okServer() {
  auto srv = std::make_unique<LocalServer>();
  srv->http().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
  srv->start();
  return srv;
}

Error fetch(HttpTransport& t, const std::string& url, const std::string& caFile = "") {
  HttpRequest req;
  req.url = url;
  req.caFile = caFile;
  req.connectTimeout = seconds(2);
  req.tlsTimeout = seconds(2);
  req.headersTimeout = seconds(2);
  req.deadline = Clock::now() + seconds(5);
  return t.perform(Context::background(), req, [](const char*, size_t) { return true; }).second;
}

// With the keychains as the only trust (SecureTransport chosen, on the Mac),
// no transfer starts with a CA file on its handle: libcurl gives every handle
// its built-in one (Apple's /etc/ssl/cert.pem) when it is made and again at
// every reset, and SecureTransport below libcurl 8.6.0 would then trust that
// file alone. A request's caFile (tests only) is the one file named. libcurl
// reports only its default (CURLINFO_CAINFO), not what a handle holds, so the
// handle's state is followed through the calls made on it.
TEST(TransportCalls, KeychainTrustLeavesNoCAFileOnAHandle) {
  auto srv = okServer();
  struct Held {
    bool ca = true;  // libcurl's defaults: a CA file for the server and for an HTTPS proxy
    bool proxyCa = true;
  };
  struct Case {
    const char* name;
    bool keychain;
    std::string caFile;
    Held want;
  };
  const Case cases[] = {
      {"keychain", true, "", {false, false}},
      {"keychain, a test's CA file", true, "/nowhere/ca.pem", {true, false}},
      {"system store", false, "", {true, true}},
  };
  struct Restore {
    ~Restore() { netmod::setKeychainTrust(false); }
  } restore;
  for (const Case& c : cases) {
    netmod::setKeychainTrust(c.keychain);
    Watch watch;
    auto t = test::realTransport();  // a pool of its own: the first exchange makes its handle
    ASSERT_TRUE(t);
    // Three exchanges, one after another: the first on a new handle, the
    // others on the same handle after its reset.
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(fetch(*t, srv->url() + "/", c.caFile)) << c.name;
    std::map<const void*, Held> handles;
    std::vector<std::pair<const void*, Held>> starts;
    int resets = 0;
    for (const CurlCall& call : watch.calls()) {
      switch (call.kind) {
        case CurlCall::Kind::made:
          handles[call.easy] = Held{};
          break;
        case CurlCall::Kind::reset:
          handles[call.easy] = Held{};
          ++resets;
          break;
        case CurlCall::Kind::option:
          if (call.option == CURLOPT_CAINFO) handles[call.easy].ca = !call.null;
          if (call.option == CURLOPT_PROXY_CAINFO) handles[call.easy].proxyCa = !call.null;
          break;
        case CurlCall::Kind::start:
          starts.emplace_back(call.easy, handles[call.easy]);
          break;
      }
    }
    ASSERT_EQ(starts.size(), 3u) << c.name;
    EXPECT_GE(resets, 2) << c.name;
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_EQ(starts[i].first, starts[0].first) << c.name << ": exchange " << i << " had another handle";
      EXPECT_EQ(starts[i].second.ca, c.want.ca) << c.name << ": exchange " << i;
      EXPECT_EQ(starts[i].second.proxyCa, c.want.proxyCa) << c.name << ": exchange " << i;
    }
  }
}

// At the floor (libcurl 7.64.1) the transport sets no option newer than it:
// not the pre-request hook (7.80.0), whose moment the loop reads from the
// pre-transfer time instead, nor the protocols' text form (7.85.0). (That no
// function newer than the floor is bound at all is the module file's own
// check: scripts/curl-names.sh --module; the phase limits on this path: the
// second run of the transport's tests, AtTheCurlFloor.console.)
TEST(TransportCalls, AtTheFloorNoNewerOptionIsSet) {
  auto srv = okServer();
  auto hasOption = [](const std::vector<CurlCall>& calls, CURLoption o) {
    for (const CurlCall& c : calls)
      if (c.kind == CurlCall::Kind::option && c.option == o) return true;
    return false;
  };
  struct Case {
    std::string claimed;
    bool newer;  // the newer options are set
  };
  const Case cases[] = {{std::string(curlfloor::kCurlMinimum), false}, {"", true}};
  struct Restore {
    std::string was = claimedLibcurlVersion();
    ~Restore() { setClaimedLibcurlVersion(was); }
  } restore;
  for (const Case& c : cases) {
    setClaimedLibcurlVersion(c.claimed);
    Watch watch;
    auto t = test::realTransport();
    ASSERT_TRUE(t);
    ASSERT_FALSE(fetch(*t, srv->url() + "/")) << c.claimed;
    std::vector<CurlCall> calls = watch.calls();
    EXPECT_EQ(hasOption(calls, CURLOPT_PREREQFUNCTION), c.newer) << "claimed " << c.claimed;
    EXPECT_EQ(hasOption(calls, CURLOPT_PROTOCOLS_STR), c.newer) << "claimed " << c.claimed;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(hasOption(calls, CURLOPT_PROTOCOLS), !c.newer) << "claimed " << c.claimed;
#pragma GCC diagnostic pop
  }
}

}  // namespace
}  // namespace pravel
