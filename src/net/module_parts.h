// What the network module's files give each other. Included only by the
// module's own sources (curl*.cpp, module*.cpp, <system>/*.cpp), never by the core.
#pragma once

#include <memory>
#include <string>

#include "net/module_abi.h"

namespace pravel::netmod {

// A libcurl transport: HTTP/1.1, no automatic redirects, the proxy the
// request names, the system trust store.
std::shared_ptr<netabi::Transport> newCurlTransport();
// The libcurl the module behaves as: from now on, as if libcurl reported
// `version` ("X.Y.Z"), or as the running libcurl itself for nullptr. Set by
// the loader (module_abi.h), for tests; the product never claims one.
void claimLibcurl(const char* version);
// The libcurl the module behaves as, against the floor (module_abi.h).
std::string libcurlRefusal();
// Is libcurl at least `version` (0xXXYYZZ)? The one run-time test of the
// libcurl version: every branch around a libcurl option, constant or
// behaviour newer than the floor asks it (scripts/curl-names.sh holds them to
// it). It answers for the claimed version when one is claimed, so that tests
// take the older paths with the real libcurl.
bool curlAtLeast(unsigned version);
// SHA-256 over a stream (net/linux/sha256.cpp on libcrypto,
// net/darwin/sha256.cpp on CommonCrypto).
std::unique_ptr<Sha256> newSha256();
// The proxies for one URL: the environment's, else the desktop's, else direct
// (net/proxy.h).
std::unique_ptr<netabi::ProxyLookup> newProxyLookup(const std::string& url);
// Picks the TLS library of a libcurl that carries several (net/<system>/tls.cpp).
// The module's first libcurl call: pravel_net_module runs it once, before
// anything else reaches libcurl.
void chooseTlsBackend();
// Whether the certificates that libcurl trusts are the keychains' alone:
// true once chooseTlsBackend picked SecureTransport, whose built-in CA file
// (CURLOPT_CAINFO's default) would otherwise replace them. Every handle then
// has its CA files cleared (curl_transport.cpp). Tests set it on Linux.
bool keychainTrust();
void setKeychainTrust(bool on);
// socket() made close-on-exec, or -1 with errno set (net/<system>/socket.cpp).
int cloexecSocket(int family, int type, int protocol);

}  // namespace pravel::netmod
