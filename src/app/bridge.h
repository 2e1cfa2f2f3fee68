// The rules of the window's bridge that need no window: the per-run nonce, the
// decoding of a call's arguments and the writing of values as script text.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/entropy.h"
#include "base/error.h"

namespace pravel {

// Fills `n` bytes with cryptographically secure random bytes, or fails
// (`osEntropy`; tests give failing sources).
using EntropySource = std::function<Error(unsigned char* buf, size_t n)>;

// The placeholder in the page that the nonce replaces.
inline constexpr std::string_view kNoncePlaceholder = "__PRAVEL_NONCE__";

// 32 bytes from `src` written as 64 lower-case hexadecimal characters. When
// the source fails, the error and no nonce.
[[nodiscard]] std::pair<std::string, Error> makeNonce(const EntropySource& src);

// True when `given` has the nonce's length and every byte equal. For texts of
// the nonce's length the time taken does not depend on where they differ.
// An empty nonce matches nothing.
bool nonceMatches(std::string_view nonce, std::string_view given);

// `page` with the first occurrence of the placeholder replaced by `nonce`;
// unchanged when the placeholder is absent.
std::string fillNonce(std::string_view page, std::string_view nonce);

// `json`, valid JSON text, with "<", ">", "&", U+2028 and U+2029 written as
// \u escapes. These occur only inside strings in JSON text, so the value is
// unchanged and the text is a plain script expression whatever it holds, also
// inside an HTML document.
std::string scriptJSON(std::string_view json);

// The form of pravelSubmit: entry name to text.
using Form = std::map<std::string, std::string>;

namespace detail {
inline bool decodeOne(const nlohmann::json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}
inline bool decodeOne(const nlohmann::json& j, Form& out) {
  if (!j.is_object()) return false;
  for (const auto& [k, v] : j.items()) {
    if (!v.is_string()) return false;
    out[k] = v.get<std::string>();
  }
  return true;
}
}  // namespace detail

// A call's arguments, the text of one JSON array, decoded into the parameter
// types Ts (std::string or Form). None when the text is not an array of
// exactly sizeof...(Ts) elements or an element does not decode into its type
// (a number for a text, a form entry that is not a text, ...).
template <class... Ts>
std::optional<std::tuple<Ts...>> decodeArgs(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array() || j.size() != sizeof...(Ts)) return std::nullopt;
  std::tuple<Ts...> out;
  bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
    return (detail::decodeOne(j[I], std::get<I>(out)) && ...);
  }(std::index_sequence_for<Ts...>{});
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace pravel
