// The verified download of the pinned RustDesk artifact.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timings.h"
#include "net/http.h"

namespace pravel {

// Largest body accepted; exactly this many bytes still pass.
inline constexpr uint64_t kDownloadLimit = 128ull << 20;

// The hosts a download may be redirected to (lower case): the release host and
// the two hosts it serves release assets from.
const std::set<std::string>& allowedHosts();

struct DownloadOptions {
  // The limits are the download* fields: connect, TLS, headers, and overall for
  // the whole exchange, redirects and body included.
  Timings timings;
  // Tests only: CA bundle replacing the system store, "host:port:addr" pins.
  std::string caFile;
  std::vector<std::string> resolve;
};

// Whether a redirect to `url` may be followed after `requestsMade` requests:
// at most five redirects, https only, to an allowed host (any letter case, any
// port). URLs with user information or with bytes that are not plain visible
// ASCII are refused too, so that no parser can read another host out of them.
// Refusal: an error ending in "redirect non consentito".
[[nodiscard]] Error checkRedirect(const std::string& url, int requestsMade);

// GETs `url` (User-Agent "morvik-pravel"), following redirects that
// checkRedirect allows, and on a 200 answer streams the body into `dest`
// (created or truncated, 0600) while hashing it. Succeeds only when the body
// is at most kDownloadLimit bytes and its SHA-256, as lower-case hex, equals
// `sha256` byte for byte. Failures: the transport's error (time-outs, an ended
// context, a refused redirect), "http <status>" for another final status (no
// file created), the file system's error, "file troppo grande", or
// ErrSHA256Mismatch. Once `dest` was created, every failure removes it. Never
// retries.
[[nodiscard]] Error download(const Context& ctx, const NetModule& net, const DownloadOptions& opts,
                             const std::string& url, const std::string& sha256, const std::string& dest);

}  // namespace pravel
