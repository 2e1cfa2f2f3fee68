#include "console/url.h"

#include <cstring>
#include <vector>

namespace pravel {
namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(unsigned char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) { return c != 0 && std::strchr("!$&'()*+,;=", c) != nullptr; }

void appendEscaped(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

// Keeps what may stand in a path (or query), checks existing escapes and
// escapes the rest.
std::optional<std::string> normalize(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) ||
          !isHex(static_cast<unsigned char>(s[i + 2])))
        return std::nullopt;
      out.append(s.substr(i, 3));
      i += 2;
    } else if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || (query && c == '?')) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

bool allDigits(std::string_view s) {
  for (unsigned char c : s)
    if (!isDigit(c)) return false;
  return true;
}

bool validHost(std::string_view h) {
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    for (unsigned char c : h.substr(1, close - 1))
      if (!(isHex(c) || c == ':' || c == '.' || c == '%' || isUnreserved(c))) return false;
    std::string_view rest = h.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && allDigits(rest.substr(1)));
  }
  size_t colon = h.rfind(':');
  std::string_view name = h.substr(0, colon);
  if (colon != std::string_view::npos && !allDigits(h.substr(colon + 1))) return false;
  for (unsigned char c : name)
    if (!(c >= 0x80 || isUnreserved(c) || isSubDelim(c))) return false;
  return true;
}

std::string removeDotSegments(std::string_view in) {
  std::vector<std::string_view> out;
  bool absolute = !in.empty() && in.front() == '/';
  std::string_view rest = absolute ? in.substr(1) : in;
  bool trailingSlash = false;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (seg == ".") {
      trailingSlash = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = true;
    } else {
      out.push_back(seg);
      trailingSlash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string r = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) r += '/';
    r += out[i];
  }
  if (trailingSlash && (r.empty() || r.back() != '/')) r += '/';
  return r;
}

}  // namespace

std::string URL::hostname() const {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.rfind(':'));
}

std::string URL::str() const {
  std::string s;
  if (!scheme.empty()) s += scheme + ":";
  if (hasAuthority) s += "//" + host;
  s += path;
  if (hasQuery) s += "?" + query;
  return s;
}

std::optional<URL> parseURL(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  URL u;
  std::string_view rest = s;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    auto c = static_cast<unsigned char>(rest[i]);
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // a scheme cannot be empty
      for (unsigned char x : rest.substr(0, i)) u.scheme += static_cast<char>(isAlpha(x) && x < 'a' ? x + 32 : x);
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    auto query = normalize(rest.substr(q + 1), true);
    if (!query) return std::nullopt;
    u.hasQuery = true;
    u.query = *query;
    rest = rest.substr(0, q);
  }
  if (!u.scheme.empty() && (rest.empty() || rest.front() != '/')) {
    // "scheme:opaque": no authority, kept as the path.
    auto opaque = normalize(rest, false);
    if (!opaque) return std::nullopt;
    u.path = *opaque;
    return u;
  }
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    u.hasAuthority = true;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUserinfo = true;
      authority = authority.substr(at + 1);
    }
    if (!validHost(authority)) return std::nullopt;
    u.host = std::string(authority);
  } else if (u.scheme.empty()) {
    // Without a scheme a colon in the first segment would read as one.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
  }
  auto path = normalize(rest, false);
  if (!path) return std::nullopt;
  u.path = *path;
  return u;
}

URL resolveURL(const URL& base, const URL& ref) {
  URL t;
  if (!ref.scheme.empty()) {
    t = ref;
    if (t.hasAuthority || (!t.path.empty() && t.path.front() == '/')) t.path = removeDotSegments(t.path);
  } else if (ref.hasAuthority) {
    t = ref;
    t.scheme = base.scheme;
    t.path = removeDotSegments(ref.path);
  } else {
    t.scheme = base.scheme;
    t.hasAuthority = base.hasAuthority;
    t.hasUserinfo = base.hasUserinfo;
    t.host = base.host;
    if (ref.path.empty()) {
      t.path = base.path;
      t.hasQuery = ref.hasQuery || base.hasQuery;
      t.query = ref.hasQuery ? ref.query : base.query;
    } else {
      if (ref.path.front() == '/') {
        t.path = removeDotSegments(ref.path);
      } else {
        std::string merged;
        if (base.hasAuthority && base.path.empty()) {
          merged = "/" + ref.path;
        } else {
          size_t slash = base.path.rfind('/');
          merged = (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + ref.path;
        }
        t.path = removeDotSegments(merged);
      }
      t.hasQuery = ref.hasQuery;
      t.query = ref.query;
    }
  }
  t.hasFragment = false;
  return t;
}

std::string escapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c) || (c != 0 && std::strchr("$&+:=@", c) != nullptr))
      out += static_cast<char>(c);
    else
      appendEscaped(out, c);
  }
  return out;
}

}  // namespace pravel
