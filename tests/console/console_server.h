// A local Console for the client's tests: a LocalServer whose handlers record
// every request they see, and helpers to make clients against it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/strings.h"
#include "console/client.h"
#include "net/loader.h"
#include "support/tls_server.h"

namespace pravel::test {

// A TCP socket listening on 127.0.0.1 at a port the kernel chose, stored in
// `*port`. Fails the test and gives -1 when that cannot be done.
inline int listenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A TCP port on 127.0.0.1 that never speaks. By default it accepts
// connections (into the kernel's backlog), so a TLS handshake or the wait for
// an answer toward it stalls. With `Connects::stall` its backlog holds one
// connection and is full: a further connect gets no answer and stalls too.
class SilentPort {
 public:
  enum class Connects { accepted, stall };
  explicit SilentPort(Connects c = Connects::accepted) {
    fd_ = listenOnLoopback(&port_);
    if (fd_ < 0 || c == Connects::accepted) return;
    // Linux drops a SYN while the accept queue is full; a backlog of 0 is
    // full with the one connection made here.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen(fd_, 0) != 0 || filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      ADD_FAILURE() << "cannot fill the backlog of 127.0.0.1:" << port_;
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  ~SilentPort() {
    if (filler_ >= 0) close(filler_);
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

struct Seen {
  std::string method;
  std::string target;  // as sent, still escaped
  std::string body;
  std::multimap<std::string, std::string> headers;  // names as sent

  bool has(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (toLower(k) == toLower(name)) return true;
    return false;
  }
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (toLower(k) == toLower(name)) return v;
    return "";
  }
};

// Records requests; safe to use from the server's threads.
class Recorder {
 public:
  void add(const httplib::Request& r) {
    Seen s{r.method, r.target, r.body, {}};
    for (const auto& [k, v] : r.headers) s.headers.emplace(k, v);
    MutexLock l(mu_);
    seen_.push_back(std::move(s));
  }
  std::vector<Seen> all() const {
    MutexLock l(mu_);
    return seen_;
  }
  size_t count(const std::string& target) const {
    MutexLock l(mu_);
    size_t n = 0;
    for (const auto& s : seen_) n += s.target == target;
    return n;
  }
  void clear() {
    MutexLock l(mu_);
    seen_.clear();
  }

 private:
  mutable Mutex mu_;
  std::vector<Seen> seen_ GUARDED_BY(mu_);
};

// The network module linked into the test binary (found by the loader).
inline std::shared_ptr<HttpTransport> realTransport() {
  auto [mod, err] = netModule();
  EXPECT_FALSE(err) << err.text();
  return mod ? mod->newTransport() : nullptr;
}

// A transport that trusts one extra CA file (a test's self-signed certificate).
class TrustingTransport final : public HttpTransport {
 public:
  TrustingTransport(std::shared_ptr<HttpTransport> inner, std::string ca)
      : inner_(std::move(inner)), ca_(std::move(ca)) {}
  std::pair<HttpResponse, Error> perform(const Context& ctx, const HttpRequest& req, const BodySink& sink) override {
    HttpRequest r = req;
    r.caFile = ca_;
    return inner_->perform(ctx, r, sink);
  }

 private:
  std::shared_ptr<HttpTransport> inner_;
  std::string ca_;
};

// Short limits that still leave a loaded machine (sanitizers) room for an
// ordinary exchange on the loopback interface.
inline Timings testTimings() { return Timings().scaled(0.1); }

inline std::shared_ptr<Client> makeClient(const std::string& base, const Timings& t = testTimings(),
                                          std::shared_ptr<HttpTransport> http = nullptr) {
  auto [c, err] = http ? Client::withTransport(base, "9.9", t, std::move(http)) : Client::New(base, "9.9", t);
  EXPECT_FALSE(err) << err.text();
  return c;
}

// No Console sentinel at all: what the controller shows as "network".
inline bool noConsoleSentinel(const Error& e) {
  for (const Error* s : {&ErrUnauthorized, &ErrRequestAlreadyOpen, &ErrRateLimited, &ErrQueueFull, &ErrValidation,
                         &ErrServer})
    if (e.is(*s)) return false;
  return true;
}

}  // namespace pravel::test
