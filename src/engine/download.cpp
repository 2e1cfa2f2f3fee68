#include "engine/download.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/strings.h"
#include "engine/errors.h"
#include "engine/url.h"

namespace pravel {

namespace {

constexpr int kMaxRequests = 5;  // more than this many made: no further redirect

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool plainURL(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
  }
  return true;
}

// One exchange's destination file and hash, filled as the answer arrives.
struct Receiver {
  Receiver(const NetModule& n, const std::string& d) : net(n), dest(d) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  const NetModule& net;
  const std::string& dest;
  HttpResponse head;
  bool gotHead = false;
  int fd = -1;
  uint64_t total = 0;
  std::unique_ptr<Sha256> sha;
  Error failure;  // a failure of ours, which wins over the transport's abort error

  ~Receiver() {
    if (fd >= 0) ::close(fd);
  }

  bool open() {
    fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      failure = posixError("open", dest, errno);
      return false;
    }
    sha = net.newSha256();
    return true;
  }

  bool onHeaders(const HttpResponse& r) {
    head = r;
    gotHead = true;
    // Only a 200 gets a file; anything else is decided from the status alone.
    if (r.status != 200) return false;
    return open();
  }

  bool onBody(const char* data, size_t n) {
    if (fd < 0) {
      failure = Error::make("body before the answer's headers");
      return false;
    }
    if (total + n > kDownloadLimit) {
      failure = Error::make("file troppo grande");
      return false;
    }
    size_t off = 0;
    while (off < n) {
      ssize_t w = ::write(fd, data + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = posixError("write", dest, errno);
        return false;
      }
      off += static_cast<size_t>(w);
    }
    sha->update(data, n);
    total += n;
    return true;
  }

  // Closes the file; a close failure is the result.
  Error close() {
    int f = fd;
    fd = -1;
    if (::close(f) != 0) return posixError("close", dest, errno);
    return Error();
  }
};

}  // namespace

const std::set<std::string>& allowedHosts() {
  static const std::set<std::string> hosts = {"github.com", "objects.githubusercontent.com",
                                              "release-assets.githubusercontent.com"};
  return hosts;
}

Error checkRedirect(const std::string& url, int requestsMade) {
  bool ok = requestsMade <= kMaxRequests && plainURL(url) && urlScheme(url) == "https" &&
            !urlHasUserInfo(url) && allowedHosts().count(urlHost(url)) > 0;
  if (ok) return Error();
  return Error::make("Get " + quote(url) + ": redirect non consentito");
}

Error download(const Context& ctx, const NetModule& net, const DownloadOptions& opts, const std::string& url,
               const std::string& sha256, const std::string& dest) {
  std::shared_ptr<HttpTransport> transport = net.newTransport();
  const Timings& t = opts.timings;
  const TimePoint deadline = Clock::now() + t.downloadOverall;
  std::string current = url;
  int requests = 0;
  for (;;) {
    Receiver rx(net, dest);
    HttpRequest req;
    req.url = current;
    req.headers = {{"User-Agent", "morvik-pravel"}};
    req.connectTimeout = t.downloadConnect;
    req.tlsTimeout = t.downloadTLS;
    req.headersTimeout = t.downloadHeaders;
    req.proxyPlanLife = t.desktopPlanLife;
    req.proxyPlanKeep = t.desktopPlanKeep;
    req.deadline = deadline;
    req.caFile = opts.caFile;
    req.resolve = opts.resolve;
    req.onHeaders = [&rx](const HttpResponse& r) { return rx.onHeaders(r); };
    auto [resp, err] = transport->perform(ctx, req, [&rx](const char* d, size_t n) { return rx.onBody(d, n); });
    ++requests;
    if (!rx.gotHead && !err) {
      // A transport that never reported the headers: decide from the result.
      rx.gotHead = true;
      rx.head = resp;
      if (resp.status == 200 && rx.fd < 0 && !rx.open()) return rx.failure;
    }
    const bool created = rx.fd >= 0;
    auto fail = [&](const Error& e) {
      if (rx.fd >= 0) (void)rx.close();
      if (created) (void)removePath(dest);
      return e;
    };
    if (rx.failure) return fail(rx.failure);
    if (rx.gotHead && rx.head.status != 200) {
      // Our own abort; the transport's error says nothing more.
      if (isRedirect(rx.head.status) && !rx.head.location.empty()) {
        std::string next = resolveReference(current, rx.head.location);
        if (auto e = checkRedirect(next, requests)) return e;
        current = next;
        continue;
      }
      return Error::make("http " + std::to_string(rx.head.status));
    }
    if (err) return fail(err);
    if (auto e = rx.close()) return fail(e);
    if (rx.sha->hexDigest() != sha256) return fail(ErrSHA256Mismatch);
    return Error();
  }
}

}  // namespace pravel
