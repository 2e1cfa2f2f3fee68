#include "app/startup.h"

#include <cstdio>

namespace pravel {

int startup(const Config& cfg, int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("%s\n", cfg.version.c_str());
  return 0;
}

}  // namespace pravel
