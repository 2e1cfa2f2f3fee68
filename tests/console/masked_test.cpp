// What the diagnostics show of a proxy: never its credentials, whether the
// entry has a scheme or not, and whatever libcurl's error text quotes.
#include <gtest/gtest.h>

#include "net/masked.h"

namespace pravel {
namespace {

TEST(MaskedCredentials, UserInformationNeverShows) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"http://ann:pw@proxy.corp:3128", "http://***@proxy.corp:3128"},
      {"ann:pw@proxy.corp:3128", "***@proxy.corp:3128"},  // no scheme: libcurl takes it as http
      {"socks5h://ann@s.corp:1080", "socks5h://***@s.corp:1080"},
      {"http://dom%5Cann:p%40ss@[fd00::8]:3128", "http://***@[fd00::8]:3128"},
      {"http://ann:p@ss@proxy.corp:3128", "http://***@proxy.corp:3128"},  // an '@' left unescaped
      {"Unsupported proxy scheme for 'foo://ann:pw@proxy.corp:1'", "Unsupported proxy scheme for 'foo://***@proxy.corp:1'"},
      {"Could not resolve proxy: proxy.corp", "Could not resolve proxy: proxy.corp"},
      {"via (ann:pw@a:1), then \"bob:x@b:2\"", "via (***@a:1), then \"***@b:2\""},
      {"http://proxy.corp:3128", "http://proxy.corp:3128"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(maskedCredentials(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace pravel
