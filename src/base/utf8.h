// UTF-8 code-point helpers. An invalid byte counts as one code point (and
// decodes as U+FFFD), so every function is total on arbitrary bytes.
#pragma once

#include <string>
#include <string_view>

namespace pravel {

struct Decoded {
  char32_t cp;  // U+FFFD for an invalid byte
  size_t len;   // bytes consumed, at least 1
};
// Decodes the code point starting at s[i] (i < s.size()).
Decoded decodeAt(std::string_view s, size_t i);
// Number of code points.
size_t countCodePoints(std::string_view s);
// `s` unchanged when it has at most `n` code points, else its first `n`.
std::string cut(std::string_view s, size_t n);
// The Unicode White_Space property (tab to carriage return, blank, next line,
// no-break space, ogham mark, the U+2000 spaces, line and paragraph separators,
// narrow no-break, medium mathematical and ideographic spaces).
bool isUnicodeSpace(char32_t cp);
// Removes Unicode white space at both ends.
std::string trimUnicodeSpace(std::string_view s);
// Whether `s` is well-formed UTF-8 throughout (no stray, overlong or
// surrogate byte sequence).
bool validUTF8(std::string_view s);
// Appends the UTF-8 form of `cp`.
void appendUTF8(std::string& out, char32_t cp);

}  // namespace pravel
