#include "app/flags.h"

#include <optional>

namespace pravel {

namespace {

struct FlagDef {
  const char* name;
  const char* help;
  bool Flags::*field;
};

// Declared in this order; the usage lists them by name.
const FlagDef kFlags[] = {
    {"reap", "uso interno: attende la fine dell'app e ripulisce se e' morta male", &Flags::reap},
    {"version", "stampa la versione", &Flags::version},
    {"cli", "modalità testo, senza finestra", &Flags::cli},
    {"probe", "uso interno: esce 0 se il binario si carica (librerie grafiche presenti)", &Flags::probe},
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
    if (a.size() < 2 || a[0] != '-') break;  // "" , "-" and plain words end the flags
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the flags
    std::string body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      r.error = "bad flag syntax: " + a;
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
      r.error = "flag provided but not defined: -" + name;
      return r;
    }
    bool on = true;
    if (hasValue) {
      auto b = parseBool(value);
      if (!b) {
        r.error = "invalid boolean value \"" + value + "\" for -" + name + ": parse error";
        return r;
      }
      on = *b;
    }
    r.flags.*(def->field) = on;
  }
  return r;
}

std::string usageText() {
  std::string u = "Uso di morvik-pravel:\n";
  const FlagDef* sorted[] = {&kFlags[2], &kFlags[3], &kFlags[0], &kFlags[1]};  // by name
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
