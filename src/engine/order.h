// The technician's start block, checked: what RustDesk is started with.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace pravel {

extern const Error ErrInvalidStart;  // "invalid_start"

struct Order {
  std::string relay;     // 1..253 bytes, trimmed
  std::string key;       // 1..512 bytes, trimmed
  std::string password;  // 8..128 bytes, exactly as received; secret
};

// Bytes 0x21..0x7E except ' " \ , length in [min, max].
bool printableField(std::string_view s, size_t min, size_t max);

// Whether RustDesk would take `password` for a value it encrypted itself: "00"
// followed by base64 (standard alphabet, padded or not) of 16 bytes or more.
// RustDesk cannot decrypt such a value and clears the password on its first
// save, so the session could never be entered.
bool looksEncrypted(std::string_view password);

// Trims Unicode white space around relay and key (not the password) and checks
// all three; the first failing field gives "invalid_start: relay|key|password".
// A password that looksEncrypted fails as "invalid_start: password".
// The Order must not be used when the error is set.
[[nodiscard]] std::pair<Order, Error> ParseStart(std::string_view relay, std::string_view key,
                                                 std::string_view password);

}  // namespace pravel
