// The command line: any argument vector parses to flags, help or an error,
// never two of them. Whatever follows "--" is never read, and the flags a
// command line sets are set again by their plain spelling.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.h"
#include "app/flags.h"
#include "fuzz_check.h"

namespace {

bool sameFlags(const pravel::Flags& a, const pravel::Flags& b) {
  return a.reap == b.reap && a.version == b.version && a.cli == b.cli && a.probe == b.probe;
}

// Whether `s` is the template `tpl` with each "{}" filled by some text.
bool fits(std::string_view tpl, std::string_view s) {
  size_t at = 0;
  for (bool first = true;; first = false) {
    size_t hole = tpl.find("{}");
    std::string_view piece = tpl.substr(0, hole);
    if (hole == std::string_view::npos) return s.size() >= at + piece.size() && s.substr(s.size() - piece.size()) == piece;
    size_t found = first ? (s.rfind(piece, 0) == 0 ? 0 : std::string_view::npos) : s.find(piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
    tpl.remove_prefix(hole + 2);
  }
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
    FUZZ_CHECK(fits(pravel::texts::kFlagSyntax, r.error) || fits(pravel::texts::kFlagUnknown, r.error) ||
               fits(pravel::texts::kFlagValue, r.error));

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
