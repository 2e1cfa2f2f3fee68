#include "app/flags.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "app/catalogue.h"

namespace pravel {

namespace {

struct FlagDef {
  const char* name;
  const std::string_view& help;
  bool Flags::*field;
};

// Declared in this order; the usage lists them by name.
const FlagDef kFlags[] = {
    {"reap", texts::kHelpReap, &Flags::reap},
    {"version", texts::kHelpVersion, &Flags::version},
    {"cli", texts::kHelpCli, &Flags::cli},
    {"probe", texts::kHelpProbe, &Flags::probe},
    {"screenperm", texts::kHelpScreenPerm, &Flags::screenperm},
};

std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

}  // namespace

FlagResult parseFlags(const std::vector<std::string>& args) {
  FlagResult r;
  for (const auto& a : args) {
    // The process serial number that Finder's first launch of a downloaded
    // application (after the Gatekeeper dialog) may pass: not ours, skipped.
    if (a.rfind("-psn_", 0) == 0) continue;
    if (a.size() < 2 || a[0] != '-') break;  // "" , "-" and plain words end the flags
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the flags
    std::string body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      r.error = fill(texts::kFlagSyntax, {a});
      return r;
    }
    std::string name = body, value;
    bool hasValue = false;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    const FlagDef* def = nullptr;
    for (const auto& f : kFlags)
      if (name == f.name) def = &f;
    if (!def) {
      if (name == "h" || name == "help") {
        r.help = true;
        return r;
      }
      r.error = fill(texts::kFlagUnknown, {name});
      return r;
    }
    bool on = true;
    if (hasValue) {
      auto b = parseBool(value);
      if (!b) {
        r.error = fill(texts::kFlagValue, {value, name});
        return r;
      }
      on = *b;
    }
    r.flags.*(def->field) = on;
  }
  return r;
}

std::string usageText() {
  std::string u = std::string(texts::kUsage) + "\n";
  std::vector<const FlagDef*> sorted;
  for (const auto& f : kFlags) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const FlagDef* a, const FlagDef* b) { return std::string_view(a->name) < std::string_view(b->name); });
  for (const FlagDef* f : sorted) {
    u += "  -";
    u += f->name;
    u += "\n    \t";
    u += f->help;
    u += "\n";
  }
  return u;
}

}  // namespace pravel
