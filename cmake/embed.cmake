# Turns the page into a C++ source file holding it as one string.
file(READ ${IN} content HEX)
string(LENGTH "${content}" hexlen)
math(EXPR n "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUT} "// Generated from the page source at build time.\n#include <cstddef>\n#include <string_view>\nnamespace pravel {\nnamespace {\nconst unsigned char kPage[] = {${bytes}0x00};\n}\nstd::string_view embeddedPage() { return std::string_view(reinterpret_cast<const char*>(kPage), ${n}); }\n}  // namespace pravel\n")
