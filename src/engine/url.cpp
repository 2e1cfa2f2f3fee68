#include "engine/url.h"

#include <cctype>

#include "base/strings.h"

namespace pravel {

namespace {

// Length of the scheme (without ':'), or 0 when `s` does not start with one.
size_t schemeLength(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// The authority of an absolute URL ("user@host:port"), or "" when it has none.
std::string_view authority(std::string_view url) {
  size_t n = schemeLength(url);
  if (n == 0) return {};
  std::string_view rest = url.substr(n + 1);
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string_view dropFragment(std::string_view s) { return s.substr(0, s.find('#')); }

}  // namespace

std::string urlScheme(std::string_view url) {
  size_t n = schemeLength(url);
  return n ? toLower(url.substr(0, n)) : "";
}

bool urlHasUserInfo(std::string_view url) { return authority(url).find('@') != std::string_view::npos; }

std::string urlHost(std::string_view url) {
  std::string_view a = authority(url);
  size_t at = a.rfind('@');
  if (at != std::string_view::npos) a.remove_prefix(at + 1);
  if (!a.empty() && a[0] == '[') {
    size_t close = a.find(']');
    return toLower(a.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return toLower(a.substr(0, a.find(':')));
}

std::string resolveReference(std::string_view base, std::string_view ref) {
  ref = dropFragment(ref);
  base = dropFragment(base);
  if (schemeLength(ref) > 0) return std::string(ref);
  size_t sl = schemeLength(base);
  std::string_view scheme = base.substr(0, sl);
  if (ref.substr(0, 2) == "//") return std::string(scheme) + ":" + std::string(ref);
  std::string_view auth = authority(base);
  // Everything up to the end of the authority: "https://host:port".
  std::string origin = std::string(scheme) + "://" + std::string(auth);
  std::string_view pathQuery = base.substr(origin.size());
  std::string_view path = pathQuery.substr(0, pathQuery.find('?'));
  if (ref.empty()) return std::string(base);
  if (ref[0] == '/') return origin + std::string(ref);
  if (ref[0] == '?') return origin + std::string(path) + std::string(ref);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1));
  return origin + dir + std::string(ref);
}

}  // namespace pravel
