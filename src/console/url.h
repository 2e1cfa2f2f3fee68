// The URL handling of the Console client: parsing the base URL and Location
// values, resolving references, escaping a path segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pravel {

struct URL {
  std::string scheme;          // lower case; "" for a reference without one
  bool hasAuthority = false;   // "//" present
  bool hasUserinfo = false;    // "user@" present in the authority
  std::string host;            // host and optional port as written: "LOCALHOST:8080", "[::1]"
  std::string path;            // escaped form; for "scheme:opaque" the opaque part
  bool hasQuery = false;       // "?" present, even with nothing after it
  std::string query;           // escaped form
  bool hasFragment = false;    // "#" present

  // The host without port and without IPv6 brackets.
  std::string hostname() const;
  // scheme://host path ?query; never the user information or the fragment.
  std::string str() const;
};

// Parses an absolute URL or a reference. nullopt when it is malformed: a
// control character, a missing scheme before ":", a bad percent escape, a
// character not allowed in a host, a port that is not a number. Characters
// that are not allowed as they stand in a path or query (blank, non-ASCII...)
// are percent-escaped.
std::optional<URL> parseURL(std::string_view s);

// `ref` resolved against the absolute `base` (RFC 3986, section 5.2), with
// dot segments removed from the path.
URL resolveURL(const URL& base, const URL& ref);

// `s` escaped as one path segment: letters, digits, "-_.~" and "$&+:=@"
// stay, every other byte becomes %XX.
std::string escapePathSegment(std::string_view s);

}  // namespace pravel
