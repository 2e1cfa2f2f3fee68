#include "console/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/client.h"

namespace pravel {
namespace {

TEST(BaseURL, Validation) {
  const std::string bad = "indirizzo della Console non valido";
  const std::string httpOnlyLocal = "http consentito solo verso localhost";
  struct Case {
    std::string in;
    std::string err;   // "" when accepted
    std::string want;  // the stored URL when accepted
  };
  std::vector<Case> cases = {
      {"https://console.example.com", "", "https://console.example.com"},
      {"  https://console.example.com/x///  \n", "", "https://console.example.com/x"},
      {"\xC2\xA0https://console.example.com/\xE2\x80\x83", "", "https://console.example.com"},
      {"HTTPS://Console.Example.com:8443/a/b", "", "https://Console.Example.com:8443/a/b"},
      {"http://localhost", "", "http://localhost"},
      {"http://LOCALHOST:8080", "", "http://LOCALHOST:8080"},
      {"http://127.0.0.1", "", "http://127.0.0.1"},
      {"http://127.5.6.7:9/p", "", "http://127.5.6.7:9/p"},
      {"http://[::1]", "", "http://[::1]"},
      {"http://[::1]:8080/", "", "http://[::1]:8080"},
      {"http://[::ffff:127.0.0.1]", "", "http://[::ffff:127.0.0.1]"},
      {"http://192.168.1.10", httpOnlyLocal, ""},
      {"http://10.0.0.1:8080", httpOnlyLocal, ""},
      {"http://localhost.example.com", httpOnlyLocal, ""},
      {"http://[::2]", httpOnlyLocal, ""},
      {"FTP://x", "schema \"ftp\" non consentito", ""},
      {"ws://localhost", "schema \"ws\" non consentito", ""},
      {"//console.example.com", "schema \"\" non consentito", ""},
      {"https://user@console.example.com", bad, ""},
      {"https://user:pw@console.example.com", bad, ""},
      {"https://console.example.com/?a=1", bad, ""},
      {"https://console.example.com?", bad, ""},
      {"https://console.example.com#top", bad, ""},
      {"console.example.com", bad, ""},
      {"console.example.com/path", bad, ""},
      {"https://", bad, ""},
      {"https:///path", bad, ""},
      {"https://:443", bad, ""},
      {"", bad, ""},
      {"   ", bad, ""},
      {"https://console.example.com:8x", bad, ""},
      {"https://cons ole.example.com", bad, ""},
      {"https://console.example.com/a%zz", bad, ""},
      {"https://console.example.com/\x01", bad, ""},
      {"://console.example.com", bad, ""},
      {"https://[::1", bad, ""},
  };
  for (const auto& c : cases) {
    auto [u, err] = ValidateBaseURL(c.in);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << c.in << ": " << err.text();
      EXPECT_EQ(u.str(), c.want) << c.in;
    } else {
      ASSERT_TRUE(err) << c.in;
      EXPECT_EQ(err.text(), c.err) << c.in;
    }
  }
}

TEST(BaseURL, NewReturnsTheValidationErrorAndLoadsNothing) {
  auto [c, err] = Client::New("http://192.168.1.10", "0.1.1");
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(err.text(), "http consentito solo verso localhost");

  auto [ok, err2] = Client::New(" https://console.example.com/base/ ", "0.1.1");
  ASSERT_FALSE(err2) << err2.text();
  EXPECT_EQ(ok->base().str(), "https://console.example.com/base");
  EXPECT_EQ(ok->userAgent(), "morvik-pravel/0.1.1");
}

TEST(Loopback, Hosts) {
  struct Case {
    const char* host;
    bool want;
  };
  for (Case c : {Case{"localhost", true}, Case{"LocalHost", true}, Case{"127.0.0.1", true},
                 Case{"127.255.255.254", true}, Case{"::1", true}, Case{"0:0:0:0:0:0:0:1", true},
                 Case{"::ffff:127.0.0.1", true}, Case{"localhost.", false}, Case{"localhost.localdomain", false},
                 Case{"128.0.0.1", false}, Case{"192.168.1.10", false}, Case{"10.0.0.1", false},
                 Case{"0.0.0.0", false}, Case{"::", false}, Case{"::2", false}, Case{"::ffff:10.0.0.1", false},
                 Case{"[::1]", false}, Case{"127.1", false}, Case{"0177.0.0.1", false}, Case{"", false},
                 Case{"example.com", false}})
    EXPECT_EQ(isLoopback(c.host), c.want) << c.host;
}

TEST(URLs, EscapePathSegment) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (Case c : {Case{"abc-DEF_1.2~", "abc-DEF_1.2~"}, Case{"a/b", "a%2Fb"}, Case{"a?b#c%d", "a%3Fb%23c%25d"},
                 Case{"a b", "a%20b"}, Case{"$&+:=@", "$&+:=@"}, Case{";,", "%3B%2C"}, Case{"è", "%C3%A8"},
                 Case{"..", ".."}, Case{"", ""}})
    EXPECT_EQ(escapePathSegment(c.in), c.want) << c.in;
}

TEST(URLs, ResolveReference) {
  auto base = parseURL("http://h:1/api/pravel/v1/sessions/abc?x=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  };
  for (Case c : {Case{"http://h:1/other", "http://h:1/other"}, Case{"//g:2/p", "http://g:2/p"},
                 Case{"/a/./b/../c", "http://h:1/a/c"}, Case{"next", "http://h:1/api/pravel/v1/sessions/next"},
                 Case{"../x", "http://h:1/api/pravel/v1/x"}, Case{"?y=2", "http://h:1/api/pravel/v1/sessions/abc?y=2"},
                 Case{"", "http://h:1/api/pravel/v1/sessions/abc?x=1"}, Case{"/p#frag", "http://h:1/p"},
                 Case{"/a b/è", "http://h:1/a%20b/%C3%A8"}, Case{"HTTPS://H:1/", "https://H:1/"}}) {
    auto ref = parseURL(c.ref);
    ASSERT_TRUE(ref) << c.ref;
    EXPECT_EQ(resolveURL(*base, *ref).str(), c.want) << c.ref;
  }
}

}  // namespace
}  // namespace pravel
