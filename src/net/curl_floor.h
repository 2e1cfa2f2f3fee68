// The oldest libcurl the network module works with, and the test of a running
// libcurl against it. Header-only: the module checks the libcurl it was loaded
// with, the core's tests check the rule.
//
// kCurlMinimum is the one place the floor is written. It is read by
//   - the module, which refuses an older libcurl when it is loaded (module.cpp);
//   - the build, which derives the oldest macOS from it (cmake/floor.cmake:
//     the first release of that macOS ships at least this libcurl);
//   - scripts/curl-names.sh, which holds every libcurl name the network code
//     uses to the version that introduced it.
// Today's floor is the libcurl of macOS 11.0 as first released (the oldest
// macOS the program runs on; cmake/floor.cmake). Functions must all be at or
// below it, since the loader binds every function when the module loads;
// newer options are set only behind curlAtLeast (module_parts.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pravel::curlfloor {

inline constexpr std::string_view kCurlMinimum = "7.64.1";

// "X.Y.Z" (anything after the third number, such as "-DEV", is ignored) as
// libcurl's version number 0xXXYYZZ; nothing for a text that is not one.
constexpr std::optional<unsigned> parse(std::string_view v) {
  unsigned parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= v.size() || v[i] != '.') return std::nullopt;
      ++i;
    }
    size_t start = i;
    unsigned n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && i - start < 3) n = n * 10 + unsigned(v[i++] - '0');
    if (i == start || n > 255 || (i < v.size() && v[i] >= '0' && v[i] <= '9')) return std::nullopt;
    parts[k] = n;
  }
  return (parts[0] << 16) | (parts[1] << 8) | parts[2];
}

inline constexpr unsigned kCurlMinimumNum = *parse(kCurlMinimum);

// Empty when a libcurl reporting `version` (its text) and `number` (its
// version number) is new enough; otherwise the diagnostic, naming both.
inline std::string refusal(std::string_view version, unsigned number) {
  if (number >= kCurlMinimumNum) return "";
  return "libcurl " + std::string(version.empty() ? "?" : version) + " è troppo vecchia: serve la " +
         std::string(kCurlMinimum) + " o successiva";
}

}  // namespace pravel::curlfloor
