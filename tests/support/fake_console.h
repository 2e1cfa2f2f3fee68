// A local Console for tests: a real HTTP server on 127.0.0.1 that speaks the
// Console's protocol (Create, Get, Send under /api/pravel/v1), answers from a
// script, and records every request and report.
//
// Usage from a test:
//
//   test::FakeConsole console;                        // listening at once
//   console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna", true)});
//   ... point the client or the twin at console.baseURL() ...
//   ASSERT_TRUE(console.waitReport("cancelled"));
//
// Script. Each operation answers from its own list of `ConsoleAnswer`s, one
// per call, in order:
//   - Create: the list set by `setCreate`; once used up, 201 with the
//     session of `setSession` (id, token, code, poll_every).
//   - Get: the list set by `setStatuses`; the last answer repeats. Before any
//     is set, "pending". A Get or Send whose X-Pravel-Token differs from the
//     session's token is answered 401 (unless `requireToken(false)`).
//   - Send: the list set by `setReports`; once used up, 204.
// Every setter may be called at any time, also while a client is polling: a
// new Get list starts from its first answer at the next Get. An answer with a
// `delay` is held back that long (released early when the server stops); one
// with a `trickle` sends its body slowly.
//
// Records: every request (method, path, headers that matter, body) and every
// report (decoded), readable at any time; the wait helpers block until a
// condition holds or a bound passes. The one-time password in a status body
// and the token appear only in the records, never on standard error.
//
// Threads: all members are safe to call from any thread. The destructor stops
// the server and waits for its handler threads.
//
// It does not depend on GoogleTest, so a small standalone program can serve
// it on a fixed port (pass the port to the constructor).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/signal.h"
#include "base/timings.h"

namespace httplib {
class Server;
}

namespace pravel::test {

struct ConsoleAnswer {
  int status = 200;
  std::string body;  // sent as application/json when not empty
  Dur delay{0};      // held back this long before answering
  std::map<std::string, std::string> headers;
  // When set, the body is sent chunked, one byte each time this much has
  // passed (the first byte too); sending stops when the server stops or the
  // client goes away.
  Dur trickle{0};
};

struct ConsoleRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string token;  // X-Pravel-Token, "" when absent
  bool hasToken = false;
  std::string userAgent;
  std::string contentType;
  std::string accept;
  TimePoint at;
};

struct ConsoleReport {
  std::string sessionID;  // from the path
  std::string token;
  std::string status;
  std::string rustdeskID;  // "" when the key was absent
  std::string detail;      // "" when the key was absent
  std::string body;        // as received
};

class FakeConsole {
 public:
  struct Session {
    std::string id = "sess-1";
    std::string token = "tok-0123456789";
    std::string code = "K7-42";
    double pollEvery = 0;  // seconds; 0 writes no "poll_every"
  };

  // Listens on 127.0.0.1 at `port` (0: any free port). Aborts the process
  // when it cannot listen: a test without its Console cannot go on.
  explicit FakeConsole(int port = 0);
  // Listens on `host` at `port` over HTTPS with the certificate and key in
  // PEM files `certFile` and `keyFile` (for a network of the test's own).
  FakeConsole(const std::string& host, int port, const std::string& certFile, const std::string& keyFile);
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https and the host given), the Console
  // base URL to hand to the client.
  std::string baseURL() const;

  // ---- script ----
  void setSession(Session s);
  void setCreate(std::vector<ConsoleAnswer> answers);
  void setStatuses(std::vector<ConsoleAnswer> answers);
  void setReports(std::vector<ConsoleAnswer> answers);
  void requireToken(bool on);

  // ---- answers ----
  // A 200 Status body. `expiresAt` is written as given (RFC 3339) or as null
  // when absent; the start block only when `withStart`.
  static ConsoleAnswer status(const std::string& status, const std::string& technician = "",
                              bool officeOpen = true, std::optional<std::string> expiresAt = std::nullopt,
                              bool withStart = false);
  static ConsoleAnswer pending(bool officeOpen = true);
  // 201 accepting a request as `s`.
  static ConsoleAnswer created(const Session& s);
  static ConsoleAnswer active(const std::string& technician, bool withStart,
                              std::optional<std::string> expiresAt = std::nullopt);
  // "active" for technician "Anna" with this start block.
  static ConsoleAnswer activeWith(const std::string& relay, const std::string& key, const std::string& password);
  static ConsoleAnswer closed();
  static ConsoleAnswer expired();
  // 422 with "fields" naming `fields` and "errors" giving each one message.
  static ConsoleAnswer validation(const std::vector<std::string>& fields);
  // 429 with {"error": error} ("already_open" for an open request).
  static ConsoleAnswer tooMany(const std::string& error);
  static ConsoleAnswer unauthorized();  // 401
  static ConsoleAnswer queueFull();     // 503
  static ConsoleAnswer plain(int status, std::string body = "");
  // The start block `active(..., true)` carries.
  static const char* kRelay;
  static const char* kKey;
  static const char* kPassword;

  // ---- records ----
  std::vector<ConsoleRequest> requests() const;
  std::vector<ConsoleReport> reports() const;
  int creates() const;
  int gets() const;
  // Block until the condition holds or `within` passed; true when it holds.
  bool waitCreates(int n, Dur within = std::chrono::seconds(10));
  bool waitGets(int n, Dur within = std::chrono::seconds(10));
  bool waitReports(size_t n, Dur within = std::chrono::seconds(10));
  bool waitReport(const std::string& status, Dur within = std::chrono::seconds(10));
  // One line per request ("POST /api/pravel/v1/sessions -> 201"), for
  // failure messages; tokens and passwords are not in it.
  std::string transcript() const;

 private:
  void handle(const std::string& op, const std::string& sessionID, const void* req, void* res);
  ConsoleAnswer nextAnswer(const std::string& op, const std::string& token, const std::string& sessionID)
      REQUIRES(mu_);
  // Waits until `p` (called with mu_ held) is true or `within` passed.
  template <class Pred>
  bool waitFor(Dur within, Pred p) EXCLUDES(mu_);

  void listen(const std::string& host, int port);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_ = "127.0.0.1";
  bool tls_ = false;
  int port_ = 0;
  Signal stopping_;

  mutable Mutex mu_;
  CondVar cv_;  // notified after each request is recorded
  Session session_ GUARDED_BY(mu_);
  std::vector<ConsoleAnswer> create_ GUARDED_BY(mu_);
  std::vector<ConsoleAnswer> statuses_ GUARDED_BY(mu_);
  std::vector<ConsoleAnswer> reportAnswers_ GUARDED_BY(mu_);
  size_t createUsed_ GUARDED_BY(mu_) = 0;
  size_t statusUsed_ GUARDED_BY(mu_) = 0;
  size_t reportUsed_ GUARDED_BY(mu_) = 0;
  bool requireToken_ GUARDED_BY(mu_) = true;
  int creates_ GUARDED_BY(mu_) = 0;
  int gets_ GUARDED_BY(mu_) = 0;
  std::vector<ConsoleRequest> requests_ GUARDED_BY(mu_);
  std::vector<int> answered_ GUARDED_BY(mu_);  // status given to each request
  std::vector<ConsoleReport> reports_ GUARDED_BY(mu_);
};

}  // namespace pravel::test
