// The TLS library libcurl uses on macOS. The system's libcurl carries two:
// LibreSSL, its default, which trusts only the certificates in
// /etc/ssl/cert.pem, and SecureTransport, which trusts the system's and the
// user's keychains. A company that inspects TLS installs its root in the
// keychain (by hand or by its device management), so SecureTransport is the
// one chosen. Its cost: TLS 1.2 at most. Choosing it is not all: libcurl
// below 8.6.0 still gives every handle the CA file it was built with, which
// SecureTransport then trusts alone; keychainTrust() has the transport clear
// it on every handle (docs/macos.md). The choice must come before any
// other libcurl call (curl_global_sslset); should libcurl refuse it, LibreSSL
// stays, and standard error says so once.
#include <curl/curl.h>
#include <unistd.h>

#include <string>

#include "net/module_parts.h"

namespace pravel::netmod {

void chooseTlsBackend() {
  const curl_ssl_backend** avail = nullptr;
  CURLsslset got = curl_global_sslset(CURLSSLBACKEND_SECURETRANSPORT, nullptr, &avail);
  if (got == CURLSSLSET_OK) {
    setKeychainTrust(true);
    return;
  }
  std::string line = "morvik-pravel: libcurl non usa SecureTransport (";
  line += got == CURLSSLSET_TOO_LATE ? "scelta già fatta" : got == CURLSSLSET_NO_BACKENDS ? "nessuna libreria TLS"
                                                                                          : "non disponibile";
  line += "): i certificati aggiunti al portachiavi non sono considerati\n";
  ssize_t w = ::write(2, line.data(), line.size());
  (void)w;
}

}  // namespace pravel::netmod
