// The network seam. The HTTP stack (libcurl, and libcrypto for SHA-256) lives
// in a separate module that the program loads on first use (see loader.h), so
// that the reaper and the internal modes never pay for it. Everything above
// this interface (address policy, redirect rules, size caps, classification)
// is ordinary code in the core library.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timings.h"

namespace pravel {

struct HttpResponse {
  // The final (non-1xx) status; 0 when the answer's headers never arrived, so
  // a failure with a non-zero status happened while the body was being read.
  int status = 0;
  std::string location;  // the Location header, if any (redirects are never followed here)
  // The proxy the exchange went through, "" when direct. It may carry
  // credentials: a secret, never written into a message or a log.
  std::string proxy;
  // The proxy's answer to CONNECT (407, 403, ...), 0 when there was none.
  int proxyStatus = 0;
  // A 407 offered Basic among its methods.
  bool proxyOffersBasic = false;
  // A SOCKS proxy answered and refused the connection it was asked for, by
  // its own rules (SOCKS5 "not allowed", a command or address type it does not
  // take, its general failure). Told only by libcurl 7.73.0 and later; an
  // older one reports every SOCKS failure as a connection that failed.
  bool proxyRefused = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http or https URL
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when non-empty or when method is POST

  // Time limits; a zero duration or a default deadline means no limit.
  Dur connectTimeout{};   // name lookup and TCP connect (to the proxy, when one is used)
  Dur tlsTimeout{};       // TLS handshake, after connect
  Dur headersTimeout{};   // from the request being written to the answer's headers
  TimePoint deadline{};   // the whole exchange, body included
  bool http11Only = true;
  // How long the desktop's proxy plan for the URL's server is trusted, and
  // kept as the fallback of a lookup that fails (Timings::desktopPlanLife
  // and desktopPlanKeep; zero: their defaults).
  Dur proxyPlanLife{};
  Dur proxyPlanKeep{};
  // When set, the one proxy to use ("" for direct) instead of the resolver's
  // list. Credentials may be part of it; they never appear in an error text.
  std::optional<std::string> proxy;
  // Only a tunnel: CONNECT through the proxy to the URL's host and port, then
  // stop (nothing is sent to that host). The URL is "http://host:port".
  bool tunnelOnly = false;
  // Offer the proxy only preemptive Basic authentication, as RustDesk does,
  // instead of letting libcurl pick among the methods the proxy offers.
  bool proxyBasicOnly = false;
  // Tests only: CA bundle replacing the system store; "host:port:addr" pins.
  std::string caFile;
  std::vector<std::string> resolve;
  // Optional: called once the answer's status and headers are in, before the
  // first body byte reaches the sink (so that a caller can decide by status
  // before it creates anything). Returning false aborts the exchange like a
  // sink returning false.
  std::function<bool(const HttpResponse&)> onHeaders;
};

// Receives the body as it arrives. Returning false aborts the exchange; the
// transport then returns ErrAborted from perform.
using BodySink = std::function<bool(const char* data, size_t n)>;

// What perform returns when the sink or `onHeaders` stopped the exchange.
extern const Error ErrAborted;  // "lettura interrotta"
// The proxy still asks for credentials (407) after those it was offered, or a
// SOCKS5 proxy refused the credentials, or every method it was offered
// (libcurl 7.73.0 and later; see HttpResponse::proxyRefused).
extern const Error ErrProxyAuth;  // "proxy_auth"
// The server's certificate does not lead to a trusted root (or does not name
// the server): a TLS-inspecting proxy whose root is not installed, typically.
extern const Error ErrUntrusted;  // "tls_untrusted"

// The network module refused the system's libcurl: older than the floor
// (net/curl_floor.h). The user is told to update the system.
extern const Error ErrLibcurlTooOld;  // "libcurl_too_old"

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // One exchange, no redirects followed. Blocks until the body has been read,
  // the sink aborted, a time limit passed or `ctx` ended (then it returns within
  // a few milliseconds). Time-outs and transport failures give errors that wrap
  // no program sentinel; an ended context gives the context's reason itself.
  // Proxies: `req.proxy` when set; otherwise the environment's HTTPS_PROXY,
  // HTTP_PROXY, ALL_PROXY and NO_PROXY (or their lower-case forms) when any is set, else
  // the desktop's settings, else direct (net/proxy.h); loopback hosts are
  // never proxied. Of several proxies, the next is tried when one cannot be
  // connected to, within the request's limits. A proxy that still answers 407
  // gives ErrProxyAuth; an untrusted certificate ErrUntrusted. TLS uses the
  // system trust store (or `caFile`) with host-name checks. Safe to call from several threads at
  // once; the response is filled as far as it got, also on failure.
  [[nodiscard]] virtual std::pair<HttpResponse, Error> perform(const Context& ctx, const HttpRequest& req,
                                                               const BodySink& sink) = 0;
};

class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual void update(const void* data, size_t n) = 0;
  // 64 lower-case hexadecimal characters; call once.
  virtual std::string hexDigest() = 0;
};

// What the network module provides.
struct NetModule {
  std::function<std::shared_ptr<HttpTransport>()> newTransport;
  std::function<std::unique_ptr<Sha256>()> newSha256;
};

}  // namespace pravel
