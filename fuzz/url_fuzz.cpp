// Addresses: the Console base URL (ValidateBaseURL) and the session id the
// Console hands back, which becomes one segment of every later path.
//
// An accepted base URL is https, or http toward this computer only, carries
// no user information, query or fragment, prints without blanks or control
// characters (host names may hold UTF-8), and
// is accepted again, unchanged, from its printed form. Any session id escapes
// to a single segment that decodes back to the id and that a URL parser keeps
// inside the path.
#include <string>

#include "console/client.h"
#include "console/url.h"
#include "fuzz_check.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool keptInSegment(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

void checkBase(std::string_view in) {
  auto [u, err] = pravel::ValidateBaseURL(in);
  if (err) {
    const std::string& t = err.text();
    FUZZ_CHECK(t == "indirizzo della Console non valido" || t == "http consentito solo verso localhost" ||
               (t.rfind("schema \"", 0) == 0 && t.size() >= 24 &&
                t.compare(t.size() - 16, 16, "\" non consentito") == 0));
    return;
  }
  FUZZ_CHECK(u.scheme == "https" || (u.scheme == "http" && pravel::isLoopback(u.hostname())));
  FUZZ_CHECK(u.hasAuthority && !u.host.empty());
  FUZZ_CHECK(!u.hasUserinfo && !u.hasQuery && !u.hasFragment);
  FUZZ_CHECK(u.path.empty() || u.path.back() != '/');
  std::string printed = u.str();
  for (unsigned char c : printed) FUZZ_CHECK(c > 0x20 && c != 0x7F);  // host names may be UTF-8
  auto [again, err2] = pravel::ValidateBaseURL(printed);
  FUZZ_CHECK(!err2);
  FUZZ_CHECK(again.str() == printed);
  FUZZ_CHECK(again.hostname() == u.hostname());
}

void checkSegment(std::string_view id) {
  std::string seg = pravel::escapePathSegment(id);
  std::string decoded;
  for (size_t i = 0; i < seg.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(seg[i]);
    if (c == '%') {
      FUZZ_CHECK(i + 2 < seg.size());
      int hi = hexValue(seg[i + 1]), lo = hexValue(seg[i + 2]);
      FUZZ_CHECK(hi >= 0 && lo >= 0);
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      FUZZ_CHECK(keptInSegment(c));
      decoded += static_cast<char>(c);
    }
  }
  FUZZ_CHECK(decoded == id);

  // The path the client builds for Get stays a path: no query, no fragment,
  // no extra segment.
  std::string path = "/api/pravel/v1/sessions/" + seg;
  auto u = pravel::parseURL("https://console.example" + path);
  FUZZ_CHECK(u.has_value());
  FUZZ_CHECK(!u->hasQuery && !u->hasFragment);
  FUZZ_CHECK(u->host == "console.example");
  FUZZ_CHECK(u->path == path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  checkBase(in);
  checkSegment(in);
  return 0;
}
