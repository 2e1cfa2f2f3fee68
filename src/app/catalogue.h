// The message catalogue: Italian sentences for message codes, as the text
// mode prints them, and the characters that typed input must lose.
//
// Both tables are built before `main` runs and only read afterwards, so any
// thread may use them without locking.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pravel {

// Code -> text, 22 entries.
const std::map<std::string, std::string, std::less<>>& messages();
// The text for `code`, or an empty text for a code the catalogue lacks.
std::string_view message(std::string_view code);

// Characters that must not survive in typed text: C0 controls, delete,
// zero-width characters and marks, line and paragraph separators,
// directional embeddings, overrides and isolates.
struct CharRange {
  char32_t lo, hi;  // inclusive
};
inline constexpr CharRange ctrlChars[] = {
    {0x0000, 0x001F}, {0x007F, 0x007F}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069},
};
bool isCtrlChar(char32_t cp);

}  // namespace pravel
