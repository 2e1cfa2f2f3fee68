// RustDesk through the proxy the Console was reached through: what its
// "[socks]" table says, and the test that the proxy lets it out to the relay's
// two ports before RustDesk is started.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/timings.h"
#include "engine/rustdesk_files.h"
#include "net/http.h"

namespace pravel {

// A transport's proxy entry ("http://user:pw@host:port", "host:port",
// "socks5h://host:port", ...) as RustDesk takes it: the scheme (http when
// none is given; socks5 for socks5 and socks5h), the host and port (1080 when
// none is given), and the name and password percent-decoded. nullopt for a
// scheme RustDesk cannot use (socks4, ...) or an entry without a host.
std::optional<RustDeskProxy> rustdeskProxy(std::string_view entry);

// ErrProxyCredentials when the entry's name or password, percent-decoded, is
// not UTF-8: RustDesk's options file could not carry it. The detail says which
// of the two, never its value. A proxy RustDesk cannot use at all, or one
// without credentials, passes.
[[nodiscard]] Error proxyCredentialsUsable(std::string_view entry);

// The same check, before a request is filed, on the proxy variable the
// Console's exchanges will take (as the network module reads them: for an
// https Console HTTPS_PROXY, https_proxy, then ALL_PROXY, all_proxy; for http,
// HTTP_PROXY and http_proxy first). Nothing is refused here for a loopback
// Console, or when NO_PROXY or no_proxy is set (whether it exempts the
// Console is the network module's to say): the check before RustDesk starts
// still refuses then.
using GetenvFn = std::function<const char*(const char* name)>;
[[nodiscard]] Error environmentProxyUsable(std::string_view consoleURL, const GetenvFn& getenv);

// The relay's host and its two ports: the rendezvous port (the relay's own,
// 21116 when it names none) and the relay server's (as relayServer gives it,
// 21117 when the relay names no port).
struct RelayPorts {
  std::string host;  // as the relay names it, brackets included for IPv6
  int rendezvous = 21116;
  int relay = 21117;
};
RelayPorts relayPorts(std::string_view relay);

// Before RustDesk starts behind `entry` (a transport proxy entry, not empty):
// CONNECT through it to the relay's two ports, as RustDesk will. A proxy that
// lets both through without credentials gives the proxy alone; one that asks
// (407) and offers Basic is tried again with the entry's name and password
// sent preemptively, as RustDesk sends them, and then gives them too. A
// SOCKS5 entry's name and password are offered at once (a SOCKS5 proxy that
// wants them refuses before anything could be retried) and kept; its refusal
// of them (or of a CONNECT without them) is ErrProxyRelayAuth, its refusal of
// the relay by its rules ErrProxyRelayRefused. Both need libcurl 7.73.0; with
// an older one any SOCKS refusal reads as no answer (ErrRelayUnreachable).
// Credentials RustDesk's file cannot carry give ErrProxyCredentials (see
// proxyCredentialsUsable) before anything is sent.
// Errors: ErrProxyRelayAuth when the proxy still answers 407 or offers no
// Basic, ErrProxyRelayRefused for any other refusal (403, a proxy RustDesk
// cannot use), ErrRelayUnreachable when the proxy gives no answer at all (it
// cannot be reached, closes, or runs out of time); the detail names the port
// and the answer, never the credentials. Each CONNECT is held to the
// Console's time limits.
[[nodiscard]] std::pair<RustDeskProxy, Error> checkRelayThroughProxy(const Context& ctx, HttpTransport& http,
                                                                     const std::string& entry,
                                                                     std::string_view relay, const Timings& t);

}  // namespace pravel
