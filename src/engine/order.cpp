#include "engine/order.h"

#include "base/utf8.h"

namespace pravel {

const Error ErrInvalidStart = Error::sentinel("invalid_start");

bool printableField(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7E || c == '\'' || c == '"' || c == '\\') return false;
  }
  return true;
}

std::pair<Order, Error> ParseStart(std::string_view relay, std::string_view key, std::string_view password) {
  Order o;
  o.relay = trimUnicodeSpace(relay);
  o.key = trimUnicodeSpace(key);
  if (!printableField(o.relay, 1, 253)) return {Order(), wrap(ErrInvalidStart, "relay")};
  if (!printableField(o.key, 1, 512)) return {Order(), wrap(ErrInvalidStart, "key")};
  if (!printableField(password, 8, 128)) return {Order(), wrap(ErrInvalidStart, "password")};
  o.password = std::string(password);
  return {o, Error()};
}

}  // namespace pravel
