// Which proxies an exchange goes through. Part of the network module; the
// desktop's own settings (net/<system>/desktop_proxy.cpp) are consulted only
// when the environment names no proxy at all, so that a process whose
// environment sets one never loads the desktop's libraries.
//
// An entry is "" for a direct connection or a proxy URL as libcurl takes it:
// "http://[user:password@]host:port" or "socks5h://host:port". Entries may
// carry credentials: they are secrets and never go into a message.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/timings.h"

namespace pravel::netmod {

// The scheme and host (without brackets, lower case) of an absolute URL;
// empty host when the text is not one.
struct URLHost {
  std::string scheme;
  std::string host;
};
URLHost urlHost(std::string_view url);

// "localhost" in any letter case, 127.0.0.0/8, ::1 and IPv4 in IPv6 form.
bool loopbackHost(std::string_view host);

// Whether a NO_PROXY list (entries split by commas or blanks) exempts `host`:
// "*" exempts everything; a name exempts itself and its subdomains (a leading
// dot is ignored); an IP address or an address/prefix exempts the addresses
// it covers.
bool noProxyMatches(std::string_view list, std::string_view host);

// One answer of a desktop resolver ("direct://", "http://h:p",
// "socks://h:p", ...) as an entry; nullopt for anything that is not a usable
// proxy (such as "use-proxy:" or "wpad://"), which counts as a failure.
std::optional<std::string> desktopEntry(std::string_view answer);

using Getenv = std::function<const char*(const char* name)>;

// True when any of the environment's proxy variables is set (not empty):
// then they decide alone.
bool envConfigured(const Getenv& getenv);

// The environment's choice for `url`: HTTPS_PROXY for https, HTTP_PROXY for
// http (upper case first, then lower case), else ALL_PROXY for either, as
// curl reads them; unless NO_PROXY exempts the host.
std::string envEntry(std::string_view url, const Getenv& getenv);

// A lookup of the desktop's settings for one URL, run with a time limit and
// cancellable from another thread.
class DesktopLookup {
 public:
  virtual ~DesktopLookup() = default;
  // The desktop's answers in order (raw, before desktopEntry); nullopt when
  // the lookup failed, timed out or was cancelled.
  virtual std::optional<std::vector<std::string>> run(Dur limit) = 0;
  virtual void cancel() = 0;
};

// The part of a URL the desktop's plan depends on: scheme and authority
// ("https://console.morvik.it:443"). Plans are kept, and lookups run one at a
// time, per key.
std::string desktopPlanKey(std::string_view url);

// The desktop's plans by server (desktopPlanKey): the Console is asked every
// few seconds, and a PAC file's answer for the same server does not change
// that fast. Per server it keeps the last good plan, the time of the last
// failed lookup and whether a lookup is running, so that only one runs at a
// time. Thread-safe; the exchanges share one (net/proxy.cpp).
class DesktopPlans {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // One lookup of the desktop's entries; nullopt when it failed, ran out of
  // time or was cancelled.
  using Ask = std::function<std::optional<std::vector<std::string>>()>;

  // The entries for `key`: a plan younger than `life` as it is, without
  // asking; else the answer of `ask`, run here unless another caller's lookup
  // for the key is running, which is waited for until `until`. Without an
  // answer (a failure, the time out, `cancelled`), the last good plan when it
  // is younger than `keep`, else direct ({""}). A failure (not a cancel) is
  // remembered for half of `life`: nothing is asked meanwhile.
  std::vector<std::string> plan(const std::string& key, SteadyTime until, Dur life, Dur keep,
                                const std::atomic<bool>& cancelled, const Ask& ask) EXCLUDES(mu_);
  // Wakes the callers waiting for another's lookup, so that a cancelled one
  // sees its cancel.
  void wake() EXCLUDES(mu_);

 private:
  struct Server {
    std::optional<std::vector<std::string>> good;
    SteadyTime goodAt;
    bool failed = false;
    SteadyTime failedAt;
    bool running = false;
  };
  static std::vector<std::string> fallback(const Server& s, SteadyTime now, Dur keep);

  Mutex mu_;
  CondVar cv_;
  std::map<std::string, Server> servers_ GUARDED_BY(mu_);
};

// The system's lookup (net/<system>/desktop_proxy.cpp). On Linux, a second
// lookup for a key whose earlier one is still running (a resolver that
// ignores the cancel) waits for that one's answer instead of starting
// another.
std::unique_ptr<DesktopLookup> newDesktopLookup(const std::string& url);

using DesktopFactory = std::function<std::unique_ptr<DesktopLookup>(const std::string& url)>;

// Where the list came from, for the exchange's record (never shown with
// credentials).
enum class ProxySource { loopback, environment, desktop, none };

struct ProxyPlan {
  std::vector<std::string> entries;  // never empty
  ProxySource source = ProxySource::none;
};

// The plan for `url`: loopback hosts go direct; the environment, when any of
// its variables is set; else the desktop's answers (those that are no proxy
// dropped, loopback never proxied), when the lookup gives at least one entry;
// else direct. `started` receives the desktop lookup while it runs, so that a
// cancel can reach it (nullptr once it is over).
ProxyPlan planProxies(const std::string& url, const Getenv& getenv, const DesktopFactory& desktop, Dur limit,
                      const std::function<void(DesktopLookup*)>& started);

}  // namespace pravel::netmod
