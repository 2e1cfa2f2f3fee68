// Small text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pravel {

// Removes ASCII white space (blank, \t, \n, \v, \f, \r) at both ends.
std::string trimSpace(std::string_view s);
// Go-style %q: the text in double quotes with \", \\ and control bytes escaped.
std::string quote(std::string_view s);
std::string toLower(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);

}  // namespace pravel
