#include "engine/rustdesk_files.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "base/utf8.h"
#include "engine/patterns.h"
#include "runstate/statedir.h"

namespace pravel {

std::string relayServer(std::string_view relay) {
  // "host:port" or "[v6]:port"; a bare IPv6 address has colons but no port.
  size_t colon = relay.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(relay);
  std::string_view host = relay.substr(0, colon), port = relay.substr(colon + 1);
  bool bracketed = host.front() == '[' && host.back() == ']';
  if (!bracketed && host.find(':') != std::string_view::npos) return std::string(relay);
  if (port.empty() || port.size() > 5) return std::string(relay);
  unsigned long n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::string(relay);
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n == 0 || n >= 65535) return std::string(relay);
  return std::string(host) + ":" + std::to_string(n + 1);
}

std::string OptionsTOML(std::string_view relay, std::string_view key) {
  std::string r(relay), k(key), rs = relayServer(relay);
  return "rendezvous_server = '" + r + "'\n"
         "nat_type = 1\n"
         "[options]\n"
         "custom-rendezvous-server = '" + r + "'\n"
         "relay-server = '" + rs + "'\n"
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
         "enable-terminal = 'N'\n"
         // No sound from this computer: RustDesk would otherwise open the
         // default input device when a technician connects, a microphone
         // access macOS charges to this program.
         "enable-audio = 'N'\n"
         // Registration over TCP: RustDesk then checks the rendezvous server's
         // signed key exchange against "key", so a key the server does not have
         // is never confirmed (over UDP any key would be).
         "disable-udp = 'Y'\n";
}

std::string SecretsTOML(std::string_view password) {
  return "password = '" + std::string(password) + "'\n";
}

namespace {

// A TOML string for any value: between single quotes as RustDesk writes its
// own, or a basic string with escapes when the value holds a single quote or
// a control character.
std::string tomlString(std::string_view v) {
  bool literal = true;
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\'' || c < 0x20 || c == 0x7f) literal = false;
  }
  if (literal) return "'" + std::string(v) + "'";
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

std::string SocksTOML(const RustDeskProxy& p) {
  if (p.proxy.empty()) return "";
  std::string out = "[socks]\nproxy = " + tomlString(p.proxy) + "\n";
  if (!p.username.empty() && !p.password.empty())
    out += "username = " + tomlString(p.username) + "\npassword = " + tomlString(p.password) + "\n";
  return out;
}

namespace {

Error readBackAsUTF8(const std::string& path) {
  auto [text, err] = readFile(path);
  if (err) return err;
  // RustDesk reads a file that is not UTF-8 as no file at all, and runs
  // with its defaults for every option.
  if (!validUTF8(text)) return Error::make(path + ": non è UTF-8");
  return Error();
}

}  // namespace

Error writeConfig(const std::string& configDir, std::string_view relay, std::string_view key,
                  std::string_view password, const RustDeskProxy& proxy) {
  if (auto e = mkPrivate(configDir)) return e;
  const std::string options = joinPath(configDir, kOptionsFile), secrets = joinPath(configDir, kSecretsFile);
  if (auto e = writeFile(options, OptionsTOML(relay, key) + SocksTOML(proxy), 0600)) return e;
  if (auto e = readBackAsUTF8(options)) return e;
  if (auto e = writeFile(secrets, SecretsTOML(password), 0600)) return e;
  return readBackAsUTF8(secrets);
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
