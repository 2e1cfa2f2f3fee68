// Proxy credentials hidden in a text meant for people: a diagnostic's proxy
// entry, or libcurl's error text, which can quote a whole proxy URL
// ("Unsupported proxy scheme for 'x://ann:pw@host'"). Header-only, so that the
// diagnostics tool (tools/net_probe.cpp) compiles against it alone.
#pragma once

#include <string>
#include <string_view>

namespace pravel {

// `text` with the user information of every URL-like token replaced by
// "***": whatever stands before an '@' back to the token's start (a blank, a
// quote, a bracket, a comma) or to its scheme's "://". With a scheme or
// without ("ann:pw@proxy:3128"); an e-mail address is masked too.
inline std::string maskedCredentials(std::string_view text) {
  auto boundary = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '`' || c == '(' ||
           c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == ',' || c == ';';
  };
  std::string out;
  size_t from = 0;
  bool masking = false;  // `from` is the '@' of a masked token's user information
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t start = at;
    while (start > from && !boundary(text[start - 1])) --start;
    if (masking && start == from) {  // a further '@' of the same user information
      from = at;
      continue;
    }
    if (size_t scheme = text.substr(start, at - start).find("://"); scheme != std::string_view::npos)
      start += scheme + 3;
    masking = start != at;
    if (!masking) continue;
    out.append(text.substr(from, start - from));
    out += "***";
    from = at;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace pravel
