// Locations of the build's programs and of the source tree, for tests.
#pragma once

#include <string>

namespace pravel::test {

std::string buildDir();
std::string sourceDir();
// The stand-in program `name` (built from tests/standins/<name>.cpp).
std::string standin(const std::string& name);

}  // namespace pravel::test
