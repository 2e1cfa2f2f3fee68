// What the network module makes of this computer's network, for the Mac
// self-check (scripts/mac-selfcheck.sh) and for a look by hand on any system:
//
//   net_probe MODULE proxies URL   the proxies the module would try for URL, in
//                                  order ("direct" for none); credentials
//                                  shown as "***"
//   net_probe MODULE fetch URL     one GET of URL through those proxies, as the
//                                  program makes it: the status, or the failure
//                                  and what it was (proxy_auth, untrusted)
//   net_probe MODULE libcurl       the libcurl the module runs with, as the
//                                  module has set it up: its version, the TLS
//                                  library in use (libcurl names the others in
//                                  parentheses), and the floor check's answer
//
// MODULE is the module file (morvik-pravel-net.so). Standard error gets the
// module's own lines (such as a TLS library libcurl refused to choose).
// Exit status: 0 when the lookup answered / the GET got a status, 1 when not,
// 2 on bad arguments or a module that does not load.
#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/masked.h"
#include "net/module_abi.h"

namespace {

using pravel::netabi::Module;

// A proxy entry as shown: "direct", or the entry with its user information
// replaced, with a scheme or without.
std::string masked(const std::string& proxy) { return proxy.empty() ? "direct" : pravel::maskedCredentials(proxy); }

// libcurl's error text, which may quote the proxy's URL whole: masked, and
// the entry's own user information removed wherever it still shows.
std::string maskedMessage(std::string message, const std::string& proxy) {
  auto sep = proxy.find("://");
  size_t from = sep == std::string::npos ? 0 : sep + 3;
  auto at = proxy.find('@', from);
  if (at != std::string::npos && at > from) {
    const std::string user = proxy.substr(from, at - from);
    for (std::string secret : {user, user.substr(user.find(':') == std::string::npos ? 0 : user.find(':') + 1)}) {
      if (secret.empty()) continue;
      for (size_t i = message.find(secret); i != std::string::npos; i = message.find(secret, i + 3))
        message.replace(i, secret.size(), "***");
    }
  }
  return pravel::maskedCredentials(message);
}

const char* faultName(pravel::netabi::Fault f) {
  switch (f) {
    case pravel::netabi::Fault::proxyAuth:
      return "proxy_auth";
    case pravel::netabi::Fault::untrusted:
      return "untrusted";
    case pravel::netabi::Fault::none:
      break;
  }
  return "";
}

int usage() {
  std::fprintf(stderr, "usage: net_probe MODULE proxies|fetch URL, or net_probe MODULE libcurl\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[2], url = argc > 3 ? argv[3] : "";
  if (!(argc == 4 && (what == "proxies" || what == "fetch")) && !(argc == 3 && what == "libcurl")) return usage();
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  auto entry = h ? reinterpret_cast<const Module* (*)()>(dlsym(h, pravel::netabi::kSymbol)) : nullptr;
  const Module* m = entry ? entry() : nullptr;
  if (!m || m->version != pravel::netabi::kVersion) {
    std::fprintf(stderr, "net_probe: %s is not a network module of this build\n", argv[1]);
    return 2;
  }
  if (what == "libcurl") {
    // The module's own libcurl, asked after the module chose its TLS library.
    auto info = reinterpret_cast<decltype(&curl_version_info)>(dlsym(h, "curl_version_info"));
    const curl_version_info_data* v = info ? info(CURLVERSION_NOW) : nullptr;
    if (!v) {
      std::fprintf(stderr, "net_probe: the module's libcurl does not answer\n");
      return 1;
    }
    m->claimLibcurl(nullptr);
    std::string refusal = m->libcurlRefusal();
    std::printf("libcurl %s, TLS %s, %s\n", v->version ? v->version : "?", v->ssl_version ? v->ssl_version : "none",
                refusal.empty() ? "at or above the floor" : refusal.c_str());
    return refusal.empty() ? 0 : 1;
  }
  const std::chrono::seconds limit(10);
  const pravel::Timings t;
  std::vector<std::string> proxies = m->lookupProxies(url)->run(limit, t.desktopPlanLife, t.desktopPlanKeep);
  if (what == "proxies") {
    for (const std::string& p : proxies) std::printf("%s\n", masked(p).c_str());
    return proxies.empty() ? 1 : 0;
  }
  auto transport = m->newTransport();
  pravel::netabi::Result r;
  for (const std::string& p : proxies) {
    pravel::HttpRequest req;
    req.url = url;
    req.proxy = p;
    req.connectTimeout = limit;
    req.tlsTimeout = limit;
    req.headersTimeout = limit;
    r = transport->start(req)->run([](const char*, size_t) { return true; });
    std::printf("via %s: ", masked(p).c_str());
    if (r.outcome == pravel::netabi::Outcome::ok) {
      std::printf("status %d\n", r.response.status);
      return 0;
    }
    std::printf("failed: %s%s%s (proxy status %d)\n", maskedMessage(r.message, p).c_str(), *faultName(r.fault) ? " " : "",
                faultName(r.fault), r.response.proxyStatus);
    if (!r.unconnected) break;
  }
  return 1;
}
