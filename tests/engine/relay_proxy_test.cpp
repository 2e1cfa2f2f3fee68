// RustDesk behind the Console's proxy: its "[socks]" table, and the CONNECT
// test to the relay's ports against a scripted proxy on 127.0.0.1.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "engine/errors.h"
#include "engine/relay_proxy.h"
#include "net/loader.h"
#include "support/proxy_catcher.h"
#include "support/socks_catcher.h"
#include "support/tempdir.h"

#include <cstdio>
#include <map>

namespace pravel {
namespace {

using namespace std::chrono_literals;

TEST(RustDeskSocks, EntriesBecomeWhatRustDeskTakes) {
  struct Case {
    const char* entry;
    std::optional<RustDeskProxy> want;
  };
  const Case cases[] = {
      {"http://proxy.corp:3128", RustDeskProxy{"http://proxy.corp:3128", "", ""}},
      {"HTTP://ann:pw@proxy.corp:3128/", RustDeskProxy{"http://proxy.corp:3128", "ann", "pw"}},
      {"proxy.corp:8080", RustDeskProxy{"http://proxy.corp:8080", "", ""}},  // libcurl's default scheme
      {"http://proxy.corp", RustDeskProxy{"http://proxy.corp:1080", "", ""}},  // and its default port
      {"http://dom%5Cann:p%40ss%3Aw0rd@[fd00::8]:3128", RustDeskProxy{"http://[fd00::8]:3128", "dom\\ann", "p@ss:w0rd"}},
      {"http://ann@proxy.corp:3128", RustDeskProxy{"http://proxy.corp:3128", "ann", ""}},
      {"https://proxy.corp:443", RustDeskProxy{"https://proxy.corp:443", "", ""}},
      {"socks5h://s.corp:1080", RustDeskProxy{"socks5://s.corp:1080", "", ""}},
      {"socks5://s.corp:1080", RustDeskProxy{"socks5://s.corp:1080", "", ""}},
      {"socks4a://s.corp:1080", std::nullopt},
      {"http://:3128", std::nullopt},
      {"http://proxy.corp:99999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto got = rustdeskProxy(c.entry);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->proxy, c.want->proxy);
    EXPECT_EQ(got->username, c.want->username);
    EXPECT_EQ(got->password, c.want->password);
  }
}

TEST(RustDeskSocks, RelayPortsFollowTheRelay) {
  struct Case {
    const char* relay;
    RelayPorts want;
  };
  const Case cases[] = {
      {"relay.morvik.it", {"relay.morvik.it", 21116, 21117}},
      {"relay.morvik.it:21116", {"relay.morvik.it", 21116, 21117}},
      {"relay.morvik.it:4000", {"relay.morvik.it", 4000, 4001}},
      {"[2001:db8::1]:5000", {"[2001:db8::1]", 5000, 5001}},
      {"relay.morvik.it:65535", {"relay.morvik.it", 65535, 21117}},  // the relay server keeps its default
  };
  for (const Case& c : cases) {
    RelayPorts got = relayPorts(c.relay);
    EXPECT_EQ(got.host, c.want.host) << c.relay;
    EXPECT_EQ(got.rendezvous, c.want.rendezvous) << c.relay;
    EXPECT_EQ(got.relay, c.want.relay) << c.relay;
  }
}

TEST(RustDeskSocks, SocksTableFollowsTheOptionsAndHoldsCredentialsOnlyInPairs) {
  struct Case {
    const char* name;
    RustDeskProxy p;
    std::string want;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"proxy alone", {"http://proxy.corp:3128", "", ""}, "[socks]\nproxy = 'http://proxy.corp:3128'\n"},
      {"with Basic credentials", {"http://proxy.corp:3128", "ann", "pw"},
       "[socks]\nproxy = 'http://proxy.corp:3128'\nusername = 'ann'\npassword = 'pw'\n"},
      {"a name without password is not written", {"http://proxy.corp:3128", "ann", ""},
       "[socks]\nproxy = 'http://proxy.corp:3128'\n"},
      {"quotes and backslashes", {"http://p:1", "dom\\ann", "it's\"\n"},
       "[socks]\nproxy = 'http://p:1'\nusername = 'dom\\ann'\npassword = \"it's\\\"\\u000A\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(SocksTOML(c.p), c.want) << c.name;

  test::TempDir tmp;
  const std::string config = tmp.sub("cfg");
  RustDeskProxy p{"http://proxy.corp:3128", "ann", "pw"};
  ASSERT_FALSE(writeConfig(config, "r.example", "K3y", "secret-pw", p));
  auto [text, err] = readFile(joinPath(config, kOptionsFile));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(text, OptionsTOML("r.example", "K3y") + SocksTOML(p));
  // Every "[options]" line comes before the "[socks]" table.
  EXPECT_LT(text.rfind("-server = '"), text.find("[socks]"));
  EXPECT_EQ(text.find("allow-websocket"), std::string::npos);
}

// Credentials RustDesk's options file cannot carry (not UTF-8 once
// percent-decoded) are refused, before a request is filed when a variable
// names them, and always before RustDesk would start.
TEST(RustDeskSocks, CredentialsThatAreNotUTF8AreRefused) {
  struct Case {
    const char* entry;
    bool usable;
  } entries[] = {
      {"http://ann:p%C3%A8ss@proxy.corp:3128", true},  // UTF-8 "pèss"
      {"http://proxy.corp:3128", true},
      {"socks4a://j%F6rg:x@s.corp:1080", true},  // RustDesk never gets this proxy
      {"http://ann:p%E8ss@proxy.corp:3128", false},  // Latin-1 "pèss"
      {"socks5h://j%F6rg:pw@s.corp:1080", false},
      {"http://ann:p%ff@proxy.corp:3128", false},
  };
  for (const Case& c : entries) {
    Error e = proxyCredentialsUsable(c.entry);
    EXPECT_EQ(!e, c.usable) << c.entry;
    if (e) {
      EXPECT_TRUE(e.is(ErrProxyCredentials)) << e.text();
      EXPECT_EQ(e.text().find("%"), std::string::npos) << e.text();
    }
  }

  const std::string bad = "http://ann:p%E8ss@proxy.corp:3128";
  struct EnvCase {
    const char* name;
    const char* url;
    std::map<std::string, std::string> env;
    bool refused;
  } envs[] = {
      {"HTTPS_PROXY serves https", "https://console.morvik.it", {{"HTTPS_PROXY", bad}}, true},
      {"https_proxy too", "https://console.morvik.it", {{"https_proxy", bad}}, true},
      {"ALL_PROXY when no https one", "https://console.morvik.it", {{"ALL_PROXY", bad}}, true},
      {"the https one wins over ALL_PROXY", "https://console.morvik.it",
       {{"HTTPS_PROXY", "http://proxy.corp:3128"}, {"ALL_PROXY", bad}}, false},
      {"HTTP_PROXY does not serve https", "https://console.morvik.it", {{"HTTP_PROXY", bad}}, false},
      {"HTTP_PROXY serves http", "http://console.morvik.it", {{"HTTP_PROXY", bad}}, true},
      {"NO_PROXY leaves it to the later check", "https://console.morvik.it",
       {{"HTTPS_PROXY", bad}, {"NO_PROXY", "intranet.corp"}}, false},
      {"a loopback Console goes direct", "https://127.0.0.1:8443", {{"HTTPS_PROXY", bad}}, false},
      {"no variable", "https://console.morvik.it", {}, false},
  };
  for (const EnvCase& c : envs) {
    auto getenv = [&](const char* n) -> const char* {
      auto it = c.env.find(n);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    Error e = environmentProxyUsable(c.url, getenv);
    EXPECT_EQ(static_cast<bool>(e), c.refused) << c.name;
    if (e) {
      EXPECT_TRUE(e.is(ErrProxyCredentials)) << c.name;
    }
  }

  // The relay check refuses them before the proxy is asked anything.
  auto [mod, merr] = netModule();
  ASSERT_FALSE(merr) << merr.text();
  auto http = mod->newTransport();
  ASSERT_TRUE(http);
  test::ProxyCatcher proxy([](const std::string&) { return "HTTP/1.1 200 Connection established\r\n\r\n"; });
  auto [socks, err] = checkRelayThroughProxy(Context::background(), *http, "http://ann:p%E8ss@" + proxy.address(),
                                             "relay.test:21116", Timings().scaled(0.2));
  EXPECT_TRUE(err.is(ErrProxyCredentials)) << err.text();
  EXPECT_EQ(socks.proxy, "");
  EXPECT_TRUE(proxy.heads().empty());
}

std::string connectTarget(const std::string& head) {
  if (head.rfind("CONNECT ", 0) != 0) return "";
  return head.substr(8, head.find(' ', 8) - 8);
}

const char* const kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
const char* const kAskBasic =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kAskNegotiate =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";

TEST(RelayThroughProxy, TheProxyMustLetBothPortsThroughAsRustDeskAsks) {
  auto [mod, merr] = netModule();
  ASSERT_FALSE(merr) << merr.text();
  auto http = mod->newTransport();
  ASSERT_TRUE(http);
  const std::string basic = "Proxy-Authorization: Basic YW5uOnB3LTc3\r\n";  // ann:pw-77
  struct Case {
    const char* name;
    std::function<std::string(const std::string& head)> answer;
    bool withCredentials;
    Error want;                 // empty: the check passes
    std::string detail;         // a part of the error's text
    bool socksCredentials;      // the [socks] table carries the name and password
  };
  const std::vector<Case> cases = {
      {"open proxy", [](const std::string&) { return kEstablished; }, true, Error(), "", false},
      {"Basic asked and accepted",
       [&](const std::string& h) { return h.find(basic) != std::string::npos ? kEstablished : kAskBasic; }, true,
       Error(), "", true},
      {"Basic asked, no credentials", [](const std::string&) { return kAskBasic; }, false, ErrProxyRelayAuth,
       "CONNECT relay.test:21116: 407", false},
      {"Basic refuses the credentials", [](const std::string&) { return kAskBasic; }, true, ErrProxyRelayAuth,
       "407 anche con Basic", false},
      {"Negotiate only", [](const std::string&) { return kAskNegotiate; }, true, ErrProxyRelayAuth,
       "nessuna autenticazione Basic", false},
      {"403 to the rendezvous port", [](const std::string&) { return test::ProxyCatcher::kForbidden; }, true,
       ErrProxyRelayRefused, "CONNECT relay.test:21116: 403", false},
      {"403 to the relay port only",
       [](const std::string& h) {
         return connectTarget(h) == "relay.test:21117" ? test::ProxyCatcher::kForbidden : kEstablished;
       },
       true, ErrProxyRelayRefused, "CONNECT relay.test:21117: 403", false},
      {"no answer: the proxy closes", [](const std::string&) { return ""; }, true, ErrRelayUnreachable,
       "CONNECT relay.test:21116: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ProxyCatcher proxy(c.answer);
    const std::string entry =
        c.withCredentials ? "http://ann:pw-77@" + proxy.address() : "http://" + proxy.address();
    auto [socks, err] =
        checkRelayThroughProxy(Context::background(), *http, entry, "relay.test:21116", Timings().scaled(0.2));
    if (!c.want) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(socks.proxy, "http://" + proxy.address());
      EXPECT_EQ(socks.username, c.socksCredentials ? "ann" : "");
      EXPECT_EQ(socks.password, c.socksCredentials ? "pw-77" : "");
      std::vector<std::string> targets;
      for (const auto& h : proxy.heads())
        if (h.find("Proxy-Authorization") != std::string::npos || !c.socksCredentials) targets.push_back(connectTarget(h));
      EXPECT_EQ(targets, (std::vector<std::string>{"relay.test:21116", "relay.test:21117"}));
    } else {
      EXPECT_TRUE(err.is(c.want)) << err.text();
      EXPECT_NE(err.text().find(c.detail), std::string::npos) << err.text();
      EXPECT_EQ(err.text().find("pw-77"), std::string::npos) << err.text();
    }
    // Nothing but CONNECT, and never credentials RustDesk would not send:
    // Basic only, and only after the proxy asked for it.
    auto heads = proxy.heads();
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads[0].find("Proxy-Authorization"), std::string::npos);
    for (const auto& h : heads) {
      EXPECT_EQ(h.rfind("CONNECT ", 0), 0u) << h;
      auto auth = h.find("Proxy-Authorization: ");
      if (auth != std::string::npos) {
        EXPECT_EQ(h.compare(auth, basic.size(), basic), 0) << h;
      }
    }
  }
}

// A SOCKS5 proxy is offered the name and password at once (one that wants
// them refuses at the method negotiation, before anything could be retried),
// and its refusals keep the proxy's codes. The Console's own exchange through
// it gives "proxy_auth" for refused credentials, never "network".
TEST(RelayThroughProxy, SocksFiveGetsItsCredentialsAtOnce) {
  // Below libcurl 7.73.0 the proxy's own code is not there to read: every
  // SOCKS refusal is a failed connection ("relay_unreachable", and "network"
  // for the Console).
  unsigned major = 0, minor = 0;
  const std::string claimed = claimedLibcurlVersion();
  const bool proxyCodes = claimed.empty() || (std::sscanf(claimed.c_str(), "%u.%u", &major, &minor) == 2 &&
                                              (major > 7 || (major == 7 && minor >= 73)));
  auto [mod, merr] = netModule();
  ASSERT_FALSE(merr) << merr.text();
  auto http = mod->newTransport();
  ASSERT_TRUE(http);
  struct Case {
    const char* name;
    test::SocksCatcher::Script script;
    const char* credentials;  // the entry's user information, "" for none
    Error want;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"credentials taken", {"ann", "pw-77", 0}, "ann:pw-77@", Error(),
       {"ann:pw-77", "relay.test:21116", "ann:pw-77", "relay.test:21117"}},
      {"no authentication asked", {"", "", 0}, "", Error(), {"relay.test:21116", "relay.test:21117"}},
      {"credentials refused", {"ann", "other", 0}, "ann:pw-77@", ErrProxyRelayAuth, {"ann:pw-77"}},
      {"credentials asked, none given", {"ann", "pw-77", 0}, "", ErrProxyRelayAuth, {"-"}},
      {"the relay not allowed", {"ann", "pw-77", 2}, "ann:pw-77@", ErrProxyRelayRefused,
       {"ann:pw-77", "relay.test:21116"}},
      {"the relay unreachable from the proxy", {"", "", 4}, "", ErrRelayUnreachable, {"relay.test:21116"}},
      {"the proxy closes", {"", "", 0, true}, "", ErrRelayUnreachable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SocksCatcher proxy(c.script);
    const std::string entry = "socks5h://" + std::string(c.credentials) + proxy.address();
    auto [socks, err] =
        checkRelayThroughProxy(Context::background(), *http, entry, "relay.test:21116", Timings().scaled(0.2));
    if (!c.want) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(socks.proxy, "socks5://" + proxy.address());
      EXPECT_EQ(socks.username, *c.credentials ? "ann" : "");
      EXPECT_EQ(socks.password, *c.credentials ? "pw-77" : "");
    } else {
      EXPECT_TRUE(err.is(proxyCodes ? c.want : ErrRelayUnreachable)) << err.text();
      EXPECT_EQ(err.text().find("pw-77"), std::string::npos) << err.text();
    }
    EXPECT_EQ(proxy.seen(), c.seen);
  }

  test::SocksCatcher refusing({"ann", "other", 0});
  HttpRequest req;
  req.url = "http://console.test/api";
  req.proxy = "socks5h://ann:pw-77@" + refusing.address();
  req.connectTimeout = 2s;
  req.deadline = Clock::now() + 5s;
  auto [resp, err] = http->perform(Context::background(), req, [](const char*, size_t) { return true; });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.is(ErrProxyAuth), proxyCodes) << err.text();
  EXPECT_EQ(err.text().find("pw-77"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace pravel
