// The network module's entry point: the one symbol the loader looks up.
#include "net/module_parts.h"

extern "C" __attribute__((visibility("default"))) const pravel::netabi::Module* pravel_net_module() {
  // Every use of the module starts here, so the TLS library is chosen before
  // any libcurl call (the version check included).
  static const bool tlsChosen = (pravel::netmod::chooseTlsBackend(), true);
  (void)tlsChosen;
  static const pravel::netabi::Module m{pravel::netabi::kVersion, &pravel::netmod::newCurlTransport,
                                        &pravel::netmod::newSha256, &pravel::netmod::claimLibcurl,
                                        &pravel::netmod::libcurlRefusal,
                                        &pravel::netmod::newProxyLookup};
  return &m;
}
