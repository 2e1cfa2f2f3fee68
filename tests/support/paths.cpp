// Where the build put the programs the tests start.
#include "support/paths.h"

namespace pravel::test {

std::string buildDir() { return PRAVEL_BUILD_DIR; }
std::string sourceDir() { return PRAVEL_SOURCE_DIR; }
std::string standin(const std::string& name) { return buildDir() + "/standins/" + name; }

}  // namespace pravel::test
