// The command line: any argument vector parses to flags, help or an error,
// never two of them. Whatever follows "--" is never read, and the flags a
// command line sets are set again by their plain spelling.
#include <cstdint>
#include <string>
#include <vector>

#include "app/flags.h"
#include "fuzz_check.h"

namespace {

bool sameFlags(const pravel::Flags& a, const pravel::Flags& b) {
  return a.reap == b.reap && a.version == b.version && a.cli == b.cli && a.probe == b.probe;
}

bool sameResult(const pravel::FlagResult& a, const pravel::FlagResult& b) {
  return sameFlags(a.flags, b.flags) && a.help == b.help && a.error == b.error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are separated by NUL bytes, as in the kernel's argument block.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  auto r = pravel::parseFlags(args);
  FUZZ_CHECK(!(r.help && !r.error.empty()));
  if (!r.error.empty())
    FUZZ_CHECK(r.error.rfind("bad flag syntax: ", 0) == 0 || r.error.rfind("flag provided but not defined: -", 0) == 0 ||
               r.error.rfind("invalid boolean value \"", 0) == 0);

  // Nothing after "--" is read.
  std::vector<std::string> longer = args;
  longer.push_back("--");
  longer.push_back("-version");
  longer.push_back("-nonsense=");
  FUZZ_CHECK(sameResult(pravel::parseFlags(longer), r));

  if (r.help || !r.error.empty()) return 0;
  // The same flags from their plain spelling.
  std::vector<std::string> plain;
  if (r.flags.reap) plain.push_back("-reap");
  if (r.flags.version) plain.push_back("--version");
  if (r.flags.cli) plain.push_back("-cli=true");
  if (r.flags.probe) plain.push_back("-probe");
  auto again = pravel::parseFlags(plain);
  FUZZ_CHECK(again.error.empty() && !again.help);
  FUZZ_CHECK(sameFlags(again.flags, r.flags));
  return 0;
}
