// The boundary between the core and the network module.
//
// Only header-only types cross it (the standard library and the plain records
// of http.h), never a function of the core: the module therefore resolves no
// symbol of the executable that loads it, needs no exported symbols there, and
// loads the same way into the product, the twin and a test binary. The core
// turns this into the `NetModule` of http.h (contexts, error values: see
// loader.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/http.h"

namespace pravel::netabi {

// Raised whenever the layout of anything below changes.
inline constexpr int kVersion = 4;

enum class Outcome {
  ok,         // the whole body reached the sink
  failed,     // transport failure or time limit; `message` says which
  cancelled,  // cancel() was called
  aborted,    // the sink or onHeaders returned false
};

// What a failure was, where the core gives it an identity of its own.
enum class Fault {
  none,
  proxyAuth,  // the proxy answered 407 to the credentials it was offered, or a
              // SOCKS5 proxy refused them or every method offered
  untrusted,  // the peer's certificate was not verified
};

struct Result {
  HttpResponse response;  // status 0 when the answer's headers never arrived
  Outcome outcome = Outcome::failed;
  std::string message;  // for `failed`; never contains request headers or credentials
  Fault fault = Fault::none;
  // Failed before any connection (to the proxy, when one was used) was made:
  // the next proxy of a list may be tried.
  bool unconnected = false;
};

// One exchange. start() makes it; run() performs it once; cancel() may be
// called from any thread at any time while the object lives, also before or
// after run(), and makes a running run() return promptly with `cancelled`.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual Result run(const BodySink& sink) = 0;
  virtual void cancel() = 0;
};

// Thread-safe: start() may be called from several threads at once.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::unique_ptr<Exchange> start(const HttpRequest& req) = 0;
};

// Which proxies to try for one URL, in order ("" for direct; never empty).
// run() may consult the desktop's settings, for at most `limit`, trusting a
// plan of the desktop's for `planLife` and falling back on it for `planKeep`
// (net/proxy.h); cancel() may be called from any thread while the object
// lives and ends run() promptly.
class ProxyLookup {
 public:
  virtual ~ProxyLookup() = default;
  virtual std::vector<std::string> run(Dur limit, Dur planLife, Dur planKeep) = 0;
  virtual void cancel() = 0;
};

struct Module {
  int version;  // kVersion of the build that made the module
  std::shared_ptr<Transport> (*newTransport)();
  std::unique_ptr<Sha256> (*newSha256)();
  // From now on the module behaves as if libcurl reported `version` (its
  // text, "X.Y.Z"): the floor check and every run-time choice by version.
  // nullptr: as the running libcurl itself. The test seam behind
  // setClaimedLibcurlVersion; the loader calls it before libcurlRefusal.
  void (*claimLibcurl)(const char* version);
  // Empty when the libcurl the module behaves as is at or above the floor
  // (net/curl_floor.h); otherwise a diagnostic naming both versions.
  std::string (*libcurlRefusal)();
  std::unique_ptr<ProxyLookup> (*lookupProxies)(const std::string& url);
};

// The name of the module's one exported symbol, below.
inline constexpr const char* kSymbol = "pravel_net_module";

}  // namespace pravel::netabi

extern "C" const pravel::netabi::Module* pravel_net_module();
