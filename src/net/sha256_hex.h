// Lower-case hexadecimal of a digest, for the module's SHA-256 backends.
#pragma once

#include <stddef.h>

#include <string>

namespace pravel::netmod {

inline std::string hexOf(const unsigned char* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

}  // namespace pravel::netmod
