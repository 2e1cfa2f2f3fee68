// A scripted SOCKS5 proxy on 127.0.0.1 (RFC 1928, with the name and password
// method of RFC 1929) for the proxy tests: it takes one method, checks the
// credentials against its own, answers each CONNECT with the reply code it
// is told, records what it was asked and closes the connection.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "console/console_server.h"

namespace pravel::test {

class SocksCatcher {
 public:
  struct Script {
    std::string user;      // empty: no authentication asked for
    std::string password;
    unsigned char reply = 0;  // the CONNECT reply: 0 granted, 2 not allowed, 4 host unreachable
    bool closeAtOnce = false;  // close before any answer
  };
  explicit SocksCatcher(Script s) : s_(std::move(s)) {
    fd_ = test::listenOnLoopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~SocksCatcher() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // "user:password" offered, or "-" when no credentials were sent; then each
  // CONNECT's "host:port".
  std::vector<std::string> seen() {
    MutexLock l(mu_);
    return seen_;
  }

 private:
  // Reads exactly n bytes, or fewer when the peer stops.
  static std::string take(int c, size_t n) {
    std::string got;
    char buf[512];
    while (got.size() < n) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      ssize_t r = read(c, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  static void give(int c, const std::string& s) {
    ssize_t w = write(c, s.data(), s.size());
    (void)w;
  }
  void note(const std::string& what) {
    MutexLock l(mu_);
    seen_.push_back(what);
  }
  void session(int c) {
    if (s_.closeAtOnce) return;
    std::string hello = take(c, 2);
    if (hello.size() < 2 || hello[0] != 5) return;
    std::string methods = take(c, static_cast<unsigned char>(hello[1]));
    const char want = s_.user.empty() ? 0 : 2;
    if (methods.find(want) == std::string::npos) {
      note("-");
      give(c, std::string("\x05\xff", 2));
      return;
    }
    give(c, std::string{'\x05', want});
    if (want == 2) {
      std::string head = take(c, 2);
      if (head.size() < 2) return;
      std::string user = take(c, static_cast<unsigned char>(head[1]));
      std::string plen = take(c, 1);
      if (plen.empty()) return;
      std::string password = take(c, static_cast<unsigned char>(plen[0]));
      note(user + ":" + password);
      bool ok = user == s_.user && password == s_.password;
      give(c, std::string{'\x01', ok ? '\x00' : '\x01'});
      if (!ok) return;
    }
    std::string req = take(c, 4);
    if (req.size() < 4 || req[1] != 1) return;
    std::string host;
    if (req[3] == 3) {
      std::string len = take(c, 1);
      if (len.empty()) return;
      host = take(c, static_cast<unsigned char>(len[0]));
    } else if (req[3] == 1) {
      std::string a = take(c, 4);
      for (size_t i = 0; i < a.size(); ++i) host += (i ? "." : "") + std::to_string(static_cast<unsigned char>(a[i]));
    } else {
      return;
    }
    std::string port = take(c, 2);
    if (port.size() < 2) return;
    note(host + ":" + std::to_string(static_cast<unsigned char>(port[0]) * 256 + static_cast<unsigned char>(port[1])));
    give(c, std::string{'\x05', static_cast<char>(s_.reply), '\x00', '\x01', '\x7f', '\x00', '\x00', '\x01', '\x04', '\x38'});
    // A granted tunnel stays open until the client is done with it.
    if (s_.reply == 0) take(c, 1);
  }
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      session(c);
      close(c);
    }
  }
  const Script s_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Mutex mu_;
  std::vector<std::string> seen_ GUARDED_BY(mu_);
};

}  // namespace pravel::test
