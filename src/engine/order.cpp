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

bool looksEncrypted(std::string_view password) {
  if (password.size() < 2 || password.substr(0, 2) != "00") return false;
  std::string_view rest = password.substr(2);
  // Base64 with or without its padding: which decoder RustDesk uses is not
  // known here, so both forms count.
  size_t pad = 0;
  while (pad < 2 && pad < rest.size() && rest[rest.size() - 1 - pad] == '=') ++pad;
  std::string_view body = rest.substr(0, rest.size() - pad);
  if (pad > 0 && rest.size() % 4 != 0) return false;
  if (body.size() % 4 == 1) return false;
  for (unsigned char c : body) {
    bool b64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!b64) return false;
  }
  return body.size() * 3 / 4 >= 16;
}

std::pair<Order, Error> ParseStart(std::string_view relay, std::string_view key, std::string_view password) {
  Order o;
  o.relay = trimUnicodeSpace(relay);
  o.key = trimUnicodeSpace(key);
  if (!printableField(o.relay, 1, 253)) return {Order(), wrap(ErrInvalidStart, "relay")};
  if (!printableField(o.key, 1, 512)) return {Order(), wrap(ErrInvalidStart, "key")};
  if (!printableField(password, 8, 128) || looksEncrypted(password)) {
    return {Order(), wrap(ErrInvalidStart, "password")};
  }
  o.password = std::string(password);
  return {o, Error()};
}

}  // namespace pravel
