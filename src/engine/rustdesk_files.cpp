#include "engine/rustdesk_files.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "engine/patterns.h"
#include "runstate/statedir.h"

namespace pravel {

std::string OptionsTOML(std::string_view relay, std::string_view key) {
  std::string r(relay), k(key);
  return "rendezvous_server = '" + r + "'\n"
         "nat_type = 1\n"
         "[options]\n"
         "custom-rendezvous-server = '" + r + "'\n"
         "relay-server = '" + r + "'\n"
         "key = '" + k + "'\n"
         "direct-server = 'N'\n"
         "enable-lan-discovery = 'N'\n"
         "approve-mode = 'password'\n"
         "verification-method = 'use-permanent-password'\n"
         "allow-remote-config-modification = 'N'\n"
         "enable-check-update = 'N'\n"
         "allow-auto-update = 'N'\n"
         "enable-tunnel = 'N'\n"
         "enable-remote-restart = 'N'\n"
         "enable-terminal = 'N'\n";
}

std::string SecretsTOML(std::string_view password) {
  return "password = '" + std::string(password) + "'\n";
}

Error writeConfig(const std::string& configDir, std::string_view relay, std::string_view key,
                  std::string_view password) {
  if (auto e = mkPrivate(configDir)) return e;
  if (auto e = writeFile(joinPath(configDir, kOptionsFile), OptionsTOML(relay, key), 0600)) return e;
  return writeFile(joinPath(configDir, kSecretsFile), SecretsTOML(password), 0600);
}

namespace {

bool fileMatches(const std::string& path, const RE2& re) {
  auto [data, err] = readFile(path);
  if (err) return false;
  return RE2::PartialMatch(data, re);
}

}  // namespace

bool keyConfirmed(const std::string& secretsFile) { return fileMatches(secretsFile, keyConfirmedPattern()); }

bool passwordSet(const std::string& secretsFile) { return fileMatches(secretsFile, passwordPattern()); }

}  // namespace pravel
