#include "console/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "net/loader.h"

namespace pravel {

// What an answer's status means (records.h lists them with their statuses).
const Error ErrUnauthorized = Error::sentinel("unauthorized");
const Error ErrRequestAlreadyOpen = Error::sentinel("already_open");
const Error ErrRateLimited = Error::sentinel("rate_limited");
const Error ErrQueueFull = Error::sentinel("queue_full");

namespace {

const char* const kInvalidURL = "indirizzo della Console non valido";

bool iequals(std::string_view a, std::string_view b) { return toLower(a) == toLower(b); }

// The statuses an HTTP client follows when the answer names a Location.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error classify(int status, const std::string& body, const Client::Fill& fill) {
  if (status >= 200 && status <= 299) {
    if (!fill) return Error();
    if (status == 204 || trimUnicodeSpace(body).empty()) return wrap(ErrServer, "risposta vuota");
    if (Error e = fill(body)) return wrap(ErrServer, "json non valido");
    return Error();
  }
  switch (status) {
    case 401:
      return ErrUnauthorized;
    case 422:
      return validationError(body);
    case 429:
      return rateLimitError(body) == "already_open" ? ErrRequestAlreadyOpen : ErrRateLimited;
    case 503:
      return ErrQueueFull;
    default:
      return wrap(ErrServer, "http " + std::to_string(status));
  }
}

}  // namespace

// Every other failure of an exchange, always with a detail.
const Error ErrServer = Error::sentinel("server_error");

std::pair<URL, Error> ValidateBaseURL(std::string_view text) {
  std::string s = trimUnicodeSpace(text);
  while (!s.empty() && s.back() == '/') s.pop_back();
  auto u = parseURL(s);
  // An empty host name (as in "https://:443") is no host either.
  if (!u || !u->hasAuthority || u->hostname().empty()) return {URL{}, Error::make(kInvalidURL)};
  if (u->hasUserinfo || u->hasQuery || u->hasFragment) return {URL{}, Error::make(kInvalidURL)};
  if (u->scheme == "http") {
    if (!isLoopback(u->hostname())) return {URL{}, Error::make("http consentito solo verso localhost")};
  } else if (u->scheme != "https") {
    return {URL{}, Error::make("schema " + quote(u->scheme) + " non consentito")};
  }
  while (!u->path.empty() && u->path.back() == '/') u->path.pop_back();
  return {*u, Error()};
}

bool isLoopback(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  std::string h(host);
  in_addr a4{};
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  return false;
}

std::pair<std::shared_ptr<Client>, Error> Client::New(std::string_view baseURL, std::string_view version,
                                                      const Timings& timings) {
  return withTransport(baseURL, version, timings, nullptr);
}

std::pair<std::shared_ptr<Client>, Error> Client::withTransport(std::string_view baseURL,
                                                                std::string_view version,
                                                                const Timings& timings,
                                                                std::shared_ptr<HttpTransport> http) {
  auto [base, err] = ValidateBaseURL(baseURL);
  if (err) return {nullptr, err};
  std::shared_ptr<Client> c(
      new Client(std::move(base), "morvik-pravel/" + std::string(version), timings, std::move(http)));
  return {c, Error()};
}

std::string Client::proxyInUse() const {
  MutexLock l(mu_);
  return proxy_;
}

std::pair<std::shared_ptr<HttpTransport>, Error> Client::transport() {
  MutexLock l(mu_);
  if (!http_) {
    auto [mod, err] = netModule();
    if (err) return {nullptr, err};
    http_ = mod->newTransport();
    if (!http_) return {nullptr, Error::make("modulo di rete: trasporto non disponibile")};
  }
  return {http_, Error()};
}

Error Client::doExchange(const Context& ctx, const std::string& method, const std::string& path,
                         const std::string& token, const std::optional<std::string>& body, const Fill& fill) {
  auto [http, terr] = transport();
  if (terr) return Error::withText("console non raggiungibile: " + terr.text(), terr);

  URL target = base_;
  target.path = base_.path + std::string(kAPIPrefix) + path;
  const TimePoint deadline = Clock::now() + timings_.consoleOverall;
  std::string curMethod = method;
  std::optional<std::string> curBody = body;

  for (int made = 1;; ++made) {
    HttpRequest req;
    req.method = curMethod;
    req.url = target.str();
    req.headers.emplace_back("Accept", "application/json");
    req.headers.emplace_back("User-Agent", ua_);
    if (curBody) req.headers.emplace_back("Content-Type", "application/json");
    if (!token.empty()) req.headers.emplace_back("X-Pravel-Token", token);
    req.body = curBody.value_or("");
    req.connectTimeout = timings_.consoleConnect;
    req.tlsTimeout = timings_.consoleTLS;
    req.headersTimeout = timings_.consoleHeaders;
    req.proxyPlanLife = timings_.desktopPlanLife;
    req.proxyPlanKeep = timings_.desktopPlanKeep;
    req.deadline = deadline;

    // A redirect that will be followed is decided on its headers; its body
    // is not read.
    std::optional<URL> next;
    if (made < kMaxRequests) {
      req.onHeaders = [&](const HttpResponse& r) {
        if (!isRedirect(r.status) || r.location.empty()) return true;
        auto ref = parseURL(r.location);
        if (!ref) return true;
        URL to = resolveURL(target, *ref);
        if (!to.hasAuthority || to.scheme != base_.scheme || !iequals(to.host, base_.host)) return true;
        to.hasUserinfo = false;
        next = std::move(to);
        return false;
      };
    }
    std::string got;
    bool tooLarge = false;
    auto sink = [&](const char* d, size_t n) {
      got.append(d, std::min(n, kMaxBody + 1 - got.size()));
      if (got.size() > kMaxBody) {
        tooLarge = true;
        return false;
      }
      return true;
    };
    auto [resp, err] = http->perform(ctx, req, sink);
    if (resp.status != 0) {
      MutexLock l(mu_);
      proxy_ = resp.proxy;
    }

    if (next) {
      if (resp.status != 307 && resp.status != 308 && curMethod != "GET" && curMethod != "HEAD") {
        curMethod = "GET";
        curBody.reset();
      }
      target = std::move(*next);
      continue;
    }
    if (tooLarge) return wrap(ErrServer, "risposta troppo grande");
    if (err) {
      // Before the answer's headers, or whenever the caller's context ended,
      // the Console was not reached; a failure while reading the body is the
      // server's.
      if (resp.status == 0 || ctx.ended()) return Error::withText("console non raggiungibile: " + err.text(), err);
      return wrap(ErrServer, "lettura risposta: " + err.text());
    }
    return classify(resp.status, got, fill);
  }
}

std::pair<Created, Error> Client::Create(const Context& ctx, const Request& req) {
  Created out;
  Error err = doExchange(ctx, "POST", "/sessions", "", encodeRequest(req), [&out](std::string_view b) {
    auto [c, e] = decodeCreated(b);
    if (!e) out = std::move(c);
    return e;
  });
  if (err) return {Created{}, err};
  if (out.sessionID.empty() || out.token.empty() || out.sessionID.find_first_of("/?#%") != std::string::npos)
    return {Created{}, wrap(ErrServer, "risposta incompleta")};
  return {out, Error()};
}

std::pair<Status, Error> Client::Get(const Context& ctx, const std::string& sessionID, const std::string& token) {
  Status out;
  Error err = doExchange(ctx, "GET", "/sessions/" + escapePathSegment(sessionID), token, std::nullopt,
                         [&out](std::string_view b) {
                           auto [s, e] = decodeStatus(b);
                           if (!e) out = std::move(s);
                           return e;
                         });
  if (err) return {Status{}, err};
  return {out, Error()};
}

Error Client::Send(const Context& ctx, const std::string& sessionID, const std::string& token,
                   const Report& report) {
  return doExchange(ctx, "POST", "/sessions/" + escapePathSegment(sessionID) + "/report", token,
                    encodeReport(report), Fill());
}

}  // namespace pravel
