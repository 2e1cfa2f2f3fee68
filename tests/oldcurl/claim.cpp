// Linked into every test binary: PRAVEL_TEST_LIBCURL_VERSION makes the network
// module behave as that libcurl for the whole run, before any test starts (the
// second run of the network suites claims 7.64.1, the floor). The programs the
// tests start get the same claim (tests/support/twin.cpp).
#include <cstdlib>

#include "net/loader.h"

namespace {

const bool claimed = [] {
  if (const char* v = std::getenv("PRAVEL_TEST_LIBCURL_VERSION"); v && *v) pravel::setClaimedLibcurlVersion(v);
  return true;
}();

}  // namespace
