#include "net/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/mutex.h"
#include "net/module_parts.h"

namespace pravel::netmod {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lowered(s.substr(0, prefix.size())) == prefix;
}

// An address as 16 bytes (IPv4 as ::ffff:a.b.c.d) with its family's width.
struct Addr {
  std::array<unsigned char, 16> b{};
  bool v4 = false;
};

std::optional<Addr> parseAddr(std::string_view text) {
  std::string s(text);
  Addr a;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    a.v4 = true;
    a.b[10] = a.b[11] = 0xff;
    std::memcpy(a.b.data() + 12, &v4, 4);
    return a;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(a.b.data(), &v6, 16);
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    a.v4 = std::memcmp(a.b.data(), mapped, 12) == 0;
    return a;
  }
  return std::nullopt;
}

// Whether the first `bits` bits (counted in the 16-byte form) agree.
bool samePrefix(const Addr& x, const Addr& y, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((x.b[i] & mask) != (y.b[i] & mask)) return false;
  }
  return true;
}

bool entryMatches(std::string_view entry, const std::string& host, const std::optional<Addr>& hostAddr) {
  if (entry == "*") return true;
  std::string_view net = entry;
  int bits = -1;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    net = entry.substr(0, slash);
    std::string_view len = entry.substr(slash + 1);
    if (len.empty() || len.size() > 3) return false;
    bits = 0;
    for (char c : len) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
  }
  if (net.size() >= 2 && net.front() == '[' && net.back() == ']') net = net.substr(1, net.size() - 2);
  if (auto addr = parseAddr(net)) {
    if (!hostAddr || addr->v4 != hostAddr->v4) return false;
    int width = addr->v4 ? 32 : 128;
    if (bits < 0) bits = width;
    if (bits > width) return false;
    return samePrefix(*addr, *hostAddr, bits + (addr->v4 ? 96 : 0));
  }
  if (bits >= 0 || hostAddr) return false;
  while (!net.empty() && net.front() == '.') net.remove_prefix(1);
  if (net.empty()) return false;
  std::string name = lowered(net);
  if (host == name) return true;
  return host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
         host[host.size() - name.size() - 1] == '.';
}

const char* firstSet(const Getenv& getenv, const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    const char* v = getenv(name);
    if (v && *v) return v;
  }
  return nullptr;
}

}  // namespace

URLHost urlHost(std::string_view url) {
  URLHost out;
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return out;
  out.scheme = lowered(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return out;
    out.host = lowered(rest.substr(1, close - 1));
    return out;
  }
  out.host = lowered(rest.substr(0, rest.find(':')));
  return out;
}

bool loopbackHost(std::string_view host) {
  if (lowered(host) == "localhost") return true;
  auto a = parseAddr(host);
  if (!a) return false;
  if (a->v4) return a->b[12] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a->b.data(), one, 16) == 0;
}

bool noProxyMatches(std::string_view list, std::string_view host) {
  std::string h = lowered(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  std::optional<Addr> hostAddr = parseAddr(h);
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(", \t", i);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(i, end - i);
    if (!entry.empty() && entryMatches(entry, h, hostAddr)) return true;
    i = end + 1;
  }
  return false;
}

std::optional<std::string> desktopEntry(std::string_view answer) {
  if (startsWithNoCase(answer, "direct://")) return std::string();
  auto sep = answer.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = answer.substr(sep + 3);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?# \t") != std::string_view::npos) return std::nullopt;
  if (urlHost(answer).host.empty()) return std::nullopt;
  std::string scheme = lowered(answer.substr(0, sep));
  if (scheme == "http") return "http://" + std::string(rest);
  if (scheme == "socks" || scheme == "socks5") return "socks5h://" + std::string(rest);
  return std::nullopt;
}

bool envConfigured(const Getenv& getenv) {
  return firstSet(getenv, "HTTPS_PROXY", "https_proxy") || firstSet(getenv, "HTTP_PROXY", "http_proxy") ||
         firstSet(getenv, "ALL_PROXY", "all_proxy") || firstSet(getenv, "NO_PROXY", "no_proxy");
}

std::string envEntry(std::string_view url, const Getenv& getenv) {
  URLHost u = urlHost(url);
  const char* proxy = u.scheme == "https" ? firstSet(getenv, "HTTPS_PROXY", "https_proxy")
                                          : firstSet(getenv, "HTTP_PROXY", "http_proxy");
  if (!proxy) proxy = firstSet(getenv, "ALL_PROXY", "all_proxy");
  if (!proxy) return "";
  if (const char* no = firstSet(getenv, "NO_PROXY", "no_proxy"); no && noProxyMatches(no, u.host)) return "";
  return proxy;
}

ProxyPlan planProxies(const std::string& url, const Getenv& getenv, const DesktopFactory& desktop, Dur limit,
                      const std::function<void(DesktopLookup*)>& started) {
  URLHost u = urlHost(url);
  if (loopbackHost(u.host)) return {{""}, ProxySource::loopback};
  if (envConfigured(getenv)) return {{envEntry(url, getenv)}, ProxySource::environment};
  ProxyPlan plan;
  if (desktop) {
    if (std::unique_ptr<DesktopLookup> lookup = desktop(url)) {
      if (started) started(lookup.get());
      std::optional<std::vector<std::string>> answers = lookup->run(limit);
      if (started) started(nullptr);
      for (const std::string& a : answers.value_or(std::vector<std::string>{})) {
        std::optional<std::string> entry = desktopEntry(a);
        if (!entry) continue;
        bool known = false;
        for (const std::string& e : plan.entries) known = known || e == *entry;
        if (!known) plan.entries.push_back(*entry);
      }
    }
  }
  if (plan.entries.empty()) return {{""}, ProxySource::none};
  plan.source = ProxySource::desktop;
  return plan;
}

std::string desktopPlanKey(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find_first_of("/?#", sep + 3)));
}

std::vector<std::string> DesktopPlans::plan(const std::string& key, SteadyTime until, Dur life, Dur keep,
                                            const std::atomic<bool>& cancelled, const Ask& ask) {
  MutexLock l(mu_);
  for (;;) {
    Server& s = servers_[key];
    const SteadyTime now = std::chrono::steady_clock::now();
    if (s.good && now - s.goodAt <= life) return *s.good;
    if (s.failed && now - s.failedAt <= life / 2) return fallback(s, now, keep);
    if (!s.running) break;
    // Another caller's lookup for this server: its answer, within our limit.
    if (cancelled.load() || !cv_.waitUntil(mu_, until)) return fallback(servers_[key], now, keep);
  }
  servers_[key].running = true;
  l.unlock();
  std::optional<std::vector<std::string>> got = ask();
  l.lock();
  Server& s = servers_[key];
  const SteadyTime now = std::chrono::steady_clock::now();
  s.running = false;
  if (got) {
    s.good = got;
    s.goodAt = now;
    s.failed = false;
  } else if (!cancelled.load()) {
    // A cancelled lookup says nothing about the desktop.
    s.failed = true;
    s.failedAt = now;
  }
  cv_.notifyAll();
  if (got) return *got;
  return fallback(s, now, keep);
}

void DesktopPlans::wake() {
  MutexLock l(mu_);
  cv_.notifyAll();
}

std::vector<std::string> DesktopPlans::fallback(const Server& s, SteadyTime now, Dur keep) {
  if (s.good && now - s.goodAt <= keep) return *s.good;
  return {""};
}

namespace {

DesktopPlans& desktopCache() {
  static auto* c = new DesktopPlans;  // used by exchanges until the process ends
  return *c;
}

// The lookup the core drives: the plan with this process's environment and
// the system's desktop lookup. A cancel reaches the desktop lookup while it
// runs, or keeps it from starting.
class PlanLookup final : public netabi::ProxyLookup {
 public:
  explicit PlanLookup(std::string url) : url_(std::move(url)) {}
  std::vector<std::string> run(Dur limit, Dur planLife, Dur planKeep) override {
    const Getenv getenv = [](const char* n) { return std::getenv(n); };
    auto desktop = [this](const std::string& u) -> std::unique_ptr<DesktopLookup> {
      if (cancelled_.load()) return nullptr;
      return newDesktopLookup(u);
    };
    auto started = [this](DesktopLookup* d) {
      MutexLock l(mu_);
      running_ = d;
      if (d && cancelled_.load()) d->cancel();
    };
    // Neither a loopback host nor a process whose environment names a proxy
    // asks the desktop.
    if (loopbackHost(urlHost(url_).host) || envConfigured(getenv))
      return planProxies(url_, getenv, desktop, limit, started).entries;
    const DesktopPlans::SteadyTime until = std::chrono::steady_clock::now() + limit;
    // Only the desktop's own answers are plans: a lookup that failed, timed
    // out or was cancelled is not one.
    auto ask = [&]() -> std::optional<std::vector<std::string>> {
      Dur left = std::max<Dur>(Dur::zero(), until - std::chrono::steady_clock::now());
      ProxyPlan plan = planProxies(url_, getenv, desktop, left, started);
      if (plan.source != ProxySource::desktop) return std::nullopt;
      return plan.entries;
    };
    return desktopCache().plan(desktopPlanKey(url_), until, planLife, planKeep, cancelled_, ask);
  }
  void cancel() override {
    cancelled_.store(true);
    {
      MutexLock l(mu_);
      if (running_) running_->cancel();
    }
    desktopCache().wake();
  }

 private:
  std::string url_;
  std::atomic<bool> cancelled_{false};
  Mutex mu_;
  DesktopLookup* running_ GUARDED_BY(mu_) = nullptr;
};

}  // namespace

std::unique_ptr<netabi::ProxyLookup> newProxyLookup(const std::string& url) {
  return std::make_unique<PlanLookup>(url);
}

}  // namespace pravel::netmod
