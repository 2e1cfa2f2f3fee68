#include "engine/relay_proxy.h"

#include "base/utf8.h"
#include "engine/errors.h"
#include "engine/url.h"

namespace pravel {
namespace {

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A decimal port of 1 to 65535, or 0.
int portNumber(std::string_view s) {
  if (s.empty() || s.size() > 5) return 0;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535 ? n : 0;
}

// "host:port" split at the port's colon (IPv6 in brackets); port "" when none.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hp) {
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return {hp, ""};
  std::string_view host = hp.substr(0, colon);
  bool bracketed = !host.empty() && host.front() == '[' && host.back() == ']';
  if (!bracketed && host.find(':') != std::string_view::npos) return {hp, ""};  // a bare IPv6 address
  return {host, hp.substr(colon + 1)};
}

struct Tunnel {
  HttpResponse resp;
  Error err;
};

Tunnel connectThrough(const Context& ctx, HttpTransport& http, const std::string& proxy, const std::string& host,
                      int port, const Timings& t) {
  HttpRequest req;
  req.url = "http://" + host + ":" + std::to_string(port);
  req.proxy = proxy;
  req.tunnelOnly = true;
  req.proxyBasicOnly = true;
  req.connectTimeout = t.consoleConnect;
  req.tlsTimeout = t.consoleTLS;
  req.headersTimeout = t.consoleHeaders;
  req.deadline = Clock::now() + t.consoleOverall;
  auto [resp, err] = http.perform(ctx, req, [](const char*, size_t) { return true; });
  return {resp, err};
}

// The entry without its user information.
std::string withoutUser(std::string_view entry) {
  auto sep = entry.find("://");
  size_t from = sep == std::string_view::npos ? 0 : sep + 3;
  std::string_view authority = entry.substr(from);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(entry);
  return std::string(entry.substr(0, from)) + std::string(entry.substr(from + at + 1));
}

}  // namespace

std::optional<RustDeskProxy> rustdeskProxy(std::string_view entry) {
  std::string scheme = "http";
  std::string_view rest = entry;
  if (auto sep = entry.find("://"); sep != std::string_view::npos) {
    scheme = lowerText(entry.substr(0, sep));
    rest = entry.substr(sep + 3);
  }
  if (scheme == "socks5h") scheme = "socks5";
  if (scheme != "http" && scheme != "https" && scheme != "socks5") return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("/?#"));
  RustDeskProxy p;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view user = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    auto colon = user.find(':');
    p.username = percentDecoded(user.substr(0, colon));
    if (colon != std::string_view::npos) p.password = percentDecoded(user.substr(colon + 1));
  }
  auto [host, port] = splitHostPort(rest);
  if (host.empty() || host == "[]") return std::nullopt;
  if (!port.empty() && portNumber(port) == 0) return std::nullopt;
  p.proxy = scheme + "://" + std::string(host) + ":" + (port.empty() ? std::string("1080") : std::string(port));
  return p;
}

Error proxyCredentialsUsable(std::string_view entry) {
  std::optional<RustDeskProxy> p = rustdeskProxy(entry);
  if (!p) return Error();
  const char* bad = !validUTF8(p->username) ? "nome utente" : !validUTF8(p->password) ? "password" : nullptr;
  if (!bad) return Error();
  return wrap(ErrProxyCredentials, std::string(bad) + " del proxy non in UTF-8");
}

Error environmentProxyUsable(std::string_view consoleURL, const GetenvFn& getenv) {
  auto firstSet = [&](const char* upper, const char* lower) -> const char* {
    for (const char* name : {upper, lower})
      if (const char* v = getenv(name); v && *v) return v;
    return nullptr;
  };
  const std::string host = urlHost(consoleURL);
  if (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0) return Error();
  if (firstSet("NO_PROXY", "no_proxy")) return Error();
  const char* entry = urlScheme(consoleURL) == "https" ? firstSet("HTTPS_PROXY", "https_proxy")
                                                       : firstSet("HTTP_PROXY", "http_proxy");
  if (!entry) entry = firstSet("ALL_PROXY", "all_proxy");
  return entry ? proxyCredentialsUsable(entry) : Error();
}

RelayPorts relayPorts(std::string_view relay) {
  RelayPorts r;
  auto [host, port] = splitHostPort(relay);
  r.host = std::string(host);
  if (int n = portNumber(port); n > 0) {
    r.rendezvous = n;
    if (int next = portNumber(splitHostPort(relayServer(relay)).second); next > 0 && next != n) r.relay = next;
  }
  return r;
}

std::pair<RustDeskProxy, Error> checkRelayThroughProxy(const Context& ctx, HttpTransport& http,
                                                       const std::string& entry, std::string_view relay,
                                                       const Timings& t) {
  std::optional<RustDeskProxy> p = rustdeskProxy(entry);
  if (!p) return {{}, wrap(ErrProxyRelayRefused, "proxy di un tipo che RustDesk non usa")};
  if (auto e = proxyCredentialsUsable(entry)) return {{}, e};
  const RelayPorts rp = relayPorts(relay);
  const std::string bare = withoutUser(entry);
  const bool haveCredentials = !p->username.empty() && !p->password.empty();
  // A SOCKS5 proxy that wants a name and password refuses at the method
  // negotiation, before any request could be retried: they go at once, as
  // RustDesk sends them whenever both are set.
  const bool socks = p->proxy.rfind("socks5://", 0) == 0;
  bool sendCredentials = socks && haveCredentials;
  for (int port : {rp.rendezvous, rp.relay}) {
    const std::string where = "CONNECT " + rp.host + ":" + std::to_string(port);
    Tunnel tn = connectThrough(ctx, http, sendCredentials ? entry : bare, rp.host, port, t);
    if (ctx.ended()) return {{}, ctx.err()};
    if (socks && tn.err.is(ErrProxyAuth))
      return {{}, wrap(ErrProxyRelayAuth, where + ": SOCKS5, " + (haveCredentials ? "credenziali rifiutate"
                                                                                : "credenziali richieste"))};
    if (socks && tn.resp.proxyRefused) return {{}, wrap(ErrProxyRelayRefused, where + ": rifiutato dal proxy SOCKS5")};
    if (tn.err && tn.resp.proxyStatus == 407 && !sendCredentials) {
      if (!haveCredentials || !tn.resp.proxyOffersBasic)
        return {{}, wrap(ErrProxyRelayAuth, where + ": 407, nessuna autenticazione Basic possibile")};
      sendCredentials = true;
      tn = connectThrough(ctx, http, entry, rp.host, port, t);
      if (ctx.ended()) return {{}, ctx.err()};
    }
    if (!tn.err) continue;
    if (tn.resp.proxyStatus == 407) return {{}, wrap(ErrProxyRelayAuth, where + ": 407 anche con Basic")};
    if (tn.resp.proxyStatus != 0)
      return {{}, wrap(ErrProxyRelayRefused, where + ": " + std::to_string(tn.resp.proxyStatus))};
    // No answer from the proxy at all (it could not be reached, closed the
    // connection, or ran out of time): nothing was refused, the relay simply
    // cannot be reached this way.
    return {{}, wrap(ErrRelayUnreachable, where + ": " + tn.err.text())};
  }
  if (!sendCredentials) {
    p->username.clear();
    p->password.clear();
  }
  return {*p, Error()};
}

}  // namespace pravel
