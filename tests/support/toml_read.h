// RustDesk's files read back by a real TOML parser (Python's tomllib, as
// RustDesk's own loader would refuse what it refuses).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pravel::test {

// The values at the dotted `keys` ("socks.password", "options.key", ...) of
// the TOML file at `path`, each nullopt when the file has no such key; or, when
// the file does not parse (or Python cannot be run), an error text naming why.
struct TomlRead {
  std::vector<std::optional<std::string>> values;
  std::string error;  // empty when the file parsed
};
TomlRead readToml(const std::string& path, const std::vector<std::string>& keys);

}  // namespace pravel::test
