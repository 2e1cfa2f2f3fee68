// The command line: any argument vector parses to flags, help or an error.
#include <cstdint>
#include <string>
#include <vector>

#include "app/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  auto r = pravel::parseFlags(args);
  (void)r;
  return 0;
}
