// The technician's start block goes into RustDesk's configuration files: an
// accepted order must never hold a byte that could break out of a TOML string,
// and the files written from it must read back as exactly the accepted values
// under exactly the expected keys.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/order.h"
#include "engine/rustdesk_files.h"
#include "fuzz_check.h"

namespace {

// "name = 'value'" lines of a file; other lines are kept by their text under
// the key "" so that an unexpected line shows up.
std::vector<std::pair<std::string, std::string>> readLines(std::string_view file) {
  std::vector<std::pair<std::string, std::string>> out;
  FUZZ_CHECK(!file.empty() && file.back() == '\n');
  size_t at = 0;
  while (at < file.size()) {
    size_t nl = file.find('\n', at);
    std::string_view line = file.substr(at, nl - at);
    at = nl + 1;
    size_t eq = line.find(" = '");
    if (eq != std::string_view::npos && line.back() == '\'' && line.size() >= eq + 5) {
      std::string_view v = line.substr(eq + 4, line.size() - eq - 5);
      FUZZ_CHECK(v.find('\'') == std::string_view::npos);
      out.emplace_back(std::string(line.substr(0, eq)), std::string(v));
    } else {
      out.emplace_back("", std::string(line));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::text(data, size), 3);
  std::string_view relay = parts[0], key = parts[1], pw = parts[2];
  auto [o, err] = pravel::ParseStart(relay, key, pw);
  if (err) {
    FUZZ_CHECK(err.is(pravel::ErrInvalidStart));
    return 0;
  }
  for (const auto* f : {&o.relay, &o.key, &o.password})
    for (unsigned char c : *f)
      FUZZ_CHECK(!(c <= 0x20 || c >= 0x7f || c == '\'' || c == '"' || c == '\\'));
  FUZZ_CHECK(!(o.relay.empty() || o.relay.size() > 253 || o.key.empty() || o.key.size() > 512 ||
               o.password.size() < 8 || o.password.size() > 128 || o.password != pw));
  // Only white space was taken away around relay and key.
  FUZZ_CHECK(relay.find(o.relay) != std::string_view::npos && key.find(o.key) != std::string_view::npos);

  const std::vector<std::pair<std::string, std::string>> wantOptions = {
      {"rendezvous_server", o.relay},
      {"", "nat_type = 1"},
      {"", "[options]"},
      {"custom-rendezvous-server", o.relay},
      {"relay-server", o.relay},
      {"key", o.key},
      {"direct-server", "N"},
      {"enable-lan-discovery", "N"},
      {"approve-mode", "password"},
      {"verification-method", "use-permanent-password"},
      {"allow-remote-config-modification", "N"},
      {"enable-check-update", "N"},
      {"allow-auto-update", "N"},
      {"enable-tunnel", "N"},
      {"enable-remote-restart", "N"},
      {"enable-terminal", "N"},
  };
  FUZZ_CHECK(readLines(pravel::OptionsTOML(o.relay, o.key)) == wantOptions);
  const std::vector<std::pair<std::string, std::string>> wantSecrets = {{"password", o.password}};
  FUZZ_CHECK(readLines(pravel::SecretsTOML(o.password)) == wantSecrets);
  return 0;
}
