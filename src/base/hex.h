// Lower-case hexadecimal. Header-only, so that the network module (which
// links no function of the core) writes its digests with the same code.
#pragma once

#include <stddef.h>

#include <string>

namespace pravel {

// The bytes as lower-case hexadecimal, high half first.
inline std::string hexLower(const unsigned char* data, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

}  // namespace pravel
