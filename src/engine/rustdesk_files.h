// RustDesk's two configuration files in the run's private home: the options
// file (relay, key and the switched-off features) and the secrets file (the
// one-time password), and the two checks that read the secrets file back.
//
// Values go in verbatim between single quotes: they have passed ParseStart,
// so they hold no blank, quote or backslash.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace pravel {

inline constexpr const char* kOptionsFile = "RustDesk2.toml";
inline constexpr const char* kSecretsFile = "RustDesk.toml";

// What goes into the options file's "relay-server" for the Console's relay.
// RustDesk takes "relay-server" as the relay server's own address, port
// included, and the relay server listens on the rendezvous port plus one
// (21116 -> 21117); so a relay "host:port" (or "[v6]:port") with a port of 1 to
// 65534 gives "host:<port+1>". A relay without a port, or with anything else
// after its last colon, is kept as it is: RustDesk then adds the relay
// server's default port itself.
std::string relayServer(std::string_view relay);

// The options file's text: eighteen lines, each ended by a line feed. The
// relay goes verbatim into "rendezvous_server" and "custom-rendezvous-server"
// (which teardown's relay check looks for), and as relayServer(relay) into
// "relay-server". Everything a support session does not need is switched off,
// sound included (which would open the user's microphone). The last option,
// "disable-udp = 'Y'", makes RustDesk register over TCP, where its key
// confirmation proves that the rendezvous server has the key (docs/rustdesk.md).
std::string OptionsTOML(std::string_view relay, std::string_view key);
// The secrets file's text: "password = '<password>'" and a line feed.
std::string SecretsTOML(std::string_view password);

// The proxy RustDesk goes through: "http://host:port", "https://host:port" or
// "socks5://host:port", with a name and password only for a proxy that takes
// them by Basic (RustDesk offers nothing else). Empty `proxy`: none. The
// password is a secret: RustDesk's options file is the only place it goes.
struct RustDeskProxy {
  std::string proxy;
  std::string username;
  std::string password;
};

// The "[socks]" table for the options file, after all its other lines: "" when
// there is no proxy; else "[socks]", "proxy = ...", and "username = ..." and
// "password = ..." when both are set, each line ended by a line feed. Values
// go between single quotes, or, when one holds a single quote or a control
// character, into a TOML basic string with escapes.
std::string SocksTOML(const RustDeskProxy& p);

// Makes `configDir` private (0700, missing parents too), then writes the
// options file (OptionsTOML, then SocksTOML) and the secrets file in it (0600,
// created or truncated), reading each back: a file that is not UTF-8 is an
// error (RustDesk would ignore it whole and run with its defaults). The first
// failure is returned unchanged; when the options file fails the secrets file
// is not written.
[[nodiscard]] Error writeConfig(const std::string& configDir, std::string_view relay, std::string_view key,
                                std::string_view password, const RustDeskProxy& proxy = {});

// Whether some line of the file begins with "key_confirmed = true". An
// unreadable file is false.
bool keyConfirmed(const std::string& secretsFile);
// Whether some line of the file begins with "password = '", at least one
// character other than a quote, and a quote. An unreadable file is false.
bool passwordSet(const std::string& secretsFile);

}  // namespace pravel
