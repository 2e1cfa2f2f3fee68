#include "app/bridge.h"

#include "base/hex.h"

namespace pravel {

std::pair<std::string, Error> makeNonce(const EntropySource& src) {
  unsigned char b[32];
  if (Error e = src(b, sizeof b)) return {"", e};
  return {hexLower(b, sizeof b), Error()};
}

bool nonceMatches(std::string_view nonce, std::string_view given) {
  if (nonce.empty() || given.size() != nonce.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < nonce.size(); ++i)
    diff |= static_cast<unsigned char>(nonce[i] ^ given[i]);
  return diff == 0;
}

std::string fillNonce(std::string_view page, std::string_view nonce) {
  std::string out(page);
  size_t at = out.find(kNoncePlaceholder);
  if (at != std::string::npos) out.replace(at, kNoncePlaceholder.size(), nonce);
  return out;
}

std::string scriptJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 16);
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace pravel
