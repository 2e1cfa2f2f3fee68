/*
 * Runs an HTTP or HTTPS server on its own thread and answers three routes from lists the test
 * sets. Each request goes through handle, which asks nextAnswer for the reply, records both under
 * mu_, wakes the waiting test and only then sends. The setters, the record readers and the wait
 * helpers share that state through the same mutex. The static builders touch none of it; they only
 * make answers to put in the lists.
 */
#include "support/fake_console.h"

#include "support/tls_server.h"  // httplib, built with OpenSSL

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace pravel::test {

using json = nlohmann::ordered_json;

const char* FakeConsole::kRelay = "relay.morvik.example";
const char* FakeConsole::kKey = "S3cr3tRelayKey=";
const char* FakeConsole::kPassword = "pw-0123456789";

namespace {

const char kPrefix[] = "/api/pravel/v1";

}  // namespace

FakeConsole::FakeConsole(int port) : server_(std::make_unique<httplib::Server>()) { listen(host_, port); }

FakeConsole::FakeConsole(const std::string& host, int port, const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), host_(host), tls_(true) {
  // A certificate or key that fails to load leaves the server object invalid, so this is checked
  // before listen tries to bind.
  if (!server_->is_valid()) {
    std::fprintf(stderr, "fake console: the certificate %s does not load\n", certFile.c_str());
    std::abort();
  }
  listen(host, port);
}

// Registers the routes, binds, and returns only once the server is running, so a client may
// connect as soon as the constructor is done.
void FakeConsole::listen(const std::string& host, int port) {
  auto reg = [this](const char* op) {
    return [this, op](const httplib::Request& req, httplib::Response& res) {
      // matches[0] is the whole path and matches[1] the captured session id. The create route has
      // no capture group, so its id is empty.
      std::string id = req.matches.size() > 1 ? std::string(req.matches[1]) : "";
      handle(op, id, &req, &res);
    };
  };
  server_->Post(std::string(kPrefix) + "/sessions", reg("create"));
  server_->Get(std::string(kPrefix) + R"(/sessions/([^/]+))", reg("get"));
  server_->Post(std::string(kPrefix) + R"(/sessions/([^/]+)/report)", reg("send"));

  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else if (server_->bind_to_port(host, port)) {
    port_ = port;
  }
  // Covers both ways of failing: bind_to_any_port returns a negative number, and a failed
  // bind_to_port leaves port_ at its initial 0.
  if (port_ <= 0) {
    std::fprintf(stderr, "fake console: cannot listen on %s:%d\n", host.c_str(), port);
    std::abort();
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Answering starts inside listen_after_bind; a stop before that would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: a handler still sitting in a delay would keep the server thread from
// finishing, and join would wait for it.
FakeConsole::~FakeConsole() {
  stopping_.fire();  // releases answers held back by a delay
  server_->stop();
  thread_.join();
}

std::string FakeConsole::baseURL() const {
  return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

void FakeConsole::setSession(Session s) {
  MutexLock l(mu_);
  // Later Gets and Sends are checked against the new id and token, so a client still holding the
  // old pair gets 401 while tokens are required.
  session_ = std::move(s);
}
void FakeConsole::setCreate(std::vector<ConsoleAnswer> a) {
  MutexLock l(mu_);
  create_ = std::move(a);
  createUsed_ = 0;
}
void FakeConsole::setStatuses(std::vector<ConsoleAnswer> a) {
  MutexLock l(mu_);
  statuses_ = std::move(a);
  // Going back to the first answer also matters when the old list was used up; a stale position
  // could skip the start of the new one. The gets_ count is left alone, so waitGets keeps counting
  // from construction.
  statusUsed_ = 0;
}
void FakeConsole::setReports(std::vector<ConsoleAnswer> a) {
  MutexLock l(mu_);
  reportAnswers_ = std::move(a);
  reportUsed_ = 0;
}
void FakeConsole::requireToken(bool on) {
  MutexLock l(mu_);
  requireToken_ = on;
}

// ---- answers ----

ConsoleAnswer FakeConsole::status(const std::string& st, const std::string& technician, bool officeOpen,
                                  std::optional<std::string> expiresAt, bool withStart) {
  json j;
  j["status"] = st;
  j["technician"] = technician;
  j["office_open"] = officeOpen;
  j["expires_at"] = expiresAt ? json(*expiresAt) : json(nullptr);
  if (withStart) {
    j["start"] = {{"relay", kRelay}, {"key", kKey}, {"password", kPassword}};
  } else {
    j["start"] = nullptr;
  }
  return ConsoleAnswer{200, j.dump(), Dur(0), {}};
}
ConsoleAnswer FakeConsole::pending(bool officeOpen) { return status("pending", "", officeOpen); }
ConsoleAnswer FakeConsole::active(const std::string& technician, bool withStart, std::optional<std::string> expiresAt) {
  return status("active", technician, true, std::move(expiresAt), withStart);
}
ConsoleAnswer FakeConsole::activeWith(const std::string& relay, const std::string& key, const std::string& password) {
  json j = {{"status", "active"},
            {"technician", "Anna"},
            {"office_open", true},
            {"expires_at", nullptr},
            {"start", {{"relay", relay}, {"key", key}, {"password", password}}}};
  return ConsoleAnswer{200, j.dump(), Dur(0), {}};
}
ConsoleAnswer FakeConsole::closed() { return status("closed"); }
ConsoleAnswer FakeConsole::expired() { return status("expired"); }
ConsoleAnswer FakeConsole::validation(const std::vector<std::string>& fields) {
  json j;
  // Set explicitly so that an empty field list still gives an "errors" object rather than null.
  // For the single field "phone" the body is {"errors":{"phone":["valore non
  // valido"]},"fields":["phone"]}.
  j["errors"] = json::object();
  for (const auto& f : fields) j["errors"][f] = json::array({"valore non valido"});
  j["fields"] = fields;
  return ConsoleAnswer{422, j.dump(), Dur(0), {}};
}
ConsoleAnswer FakeConsole::tooMany(const std::string& error) {
  return ConsoleAnswer{429, json{{"error", error}}.dump(), Dur(0), {}};
}
ConsoleAnswer FakeConsole::created(const Session& s) {
  json j;
  j["session_id"] = s.id;
  j["token"] = s.token;
  j["code"] = s.code;
  if (s.pollEvery > 0) j["poll_every"] = s.pollEvery;
  return ConsoleAnswer{201, j.dump(), Dur(0), {}};
}
ConsoleAnswer FakeConsole::unauthorized() { return ConsoleAnswer{401, R"({"error":"unauthorized"})", Dur(0), {}}; }
ConsoleAnswer FakeConsole::queueFull() { return ConsoleAnswer{503, "", Dur(0), {}}; }
ConsoleAnswer FakeConsole::plain(int st, std::string body) { return ConsoleAnswer{st, std::move(body), Dur(0), {}}; }

// ---- serving ----

ConsoleAnswer FakeConsole::nextAnswer(const std::string& op, const std::string& token, const std::string& sessionID) {
  if (op == "create") {
    ++creates_;
    if (createUsed_ < create_.size()) return create_[createUsed_++];
    return created(session_);
  }
  // The session id in the path must match as well as the token. A refused call returns before the
  // lists are read, so it uses up no scripted answer, but a refused Get still counts in gets_.
  if (requireToken_ && (token != session_.token || sessionID != session_.id)) {
    if (op == "get") ++gets_;
    return unauthorized();
  }
  if (op == "get") {
    ++gets_;
    if (statuses_.empty()) return pending();
    // The position stops at the list's size and the last answer is then repeated: with two
    // answers, successive Gets use indexes 0, 1, 1, 1. The empty list was handled above, so size()
    // - 1 cannot wrap.
    size_t i = statusUsed_ < statuses_.size() ? statusUsed_++ : statuses_.size() - 1;
    return statuses_[i];
  }
  if (reportUsed_ < reportAnswers_.size()) return reportAnswers_[reportUsed_++];
  return ConsoleAnswer{204, "", Dur(0), {}};
}

// Request and response come as void pointers, which lets the header do without httplib's
// definitions; the casts must match what listen passes.
void FakeConsole::handle(const std::string& op, const std::string& sessionID, const void* rq, void* rs) {
  const auto& req = *static_cast<const httplib::Request*>(rq);
  auto& res = *static_cast<httplib::Response*>(rs);

  ConsoleRequest seen;
  seen.method = req.method;
  seen.path = req.path;
  seen.body = req.body;
  seen.hasToken = req.has_header("X-Pravel-Token");
  seen.token = req.get_header_value("X-Pravel-Token");
  seen.userAgent = req.get_header_value("User-Agent");
  seen.contentType = req.get_header_value("Content-Type");
  seen.accept = req.get_header_value("Accept");
  seen.at = Clock::now();

  ConsoleAnswer answer;
  {
    // Choosing the answer and recording it under one lock keeps requests_ and answered_ in step,
    // index by index, as transcript needs.
    MutexLock l(mu_);
    answer = nextAnswer(op, seen.token, sessionID);
    requests_.push_back(seen);
    answered_.push_back(answer.status);
    // A report is recorded whatever the answer, so one refused with 401 or given a scripted error
    // also satisfies waitReports.
    if (op == "send") {
      ConsoleReport r;
      r.sessionID = sessionID;
      r.token = seen.token;
      r.body = req.body;
      // With exceptions off, malformed JSON gives a discarded value that is not an object. The
      // report is then kept with its raw body and empty decoded fields.
      json j = json::parse(req.body, nullptr, false);
      if (j.is_object()) {
        if (j.contains("status") && j["status"].is_string()) r.status = j["status"];
        if (j.contains("rustdesk_id") && j["rustdesk_id"].is_string()) r.rustdeskID = j["rustdesk_id"];
        if (j.contains("detail") && j["detail"].is_string()) r.detail = j["detail"];
      }
      reports_.push_back(std::move(r));
    }
  }
  // Comes before the delay, so a test can see that a request has arrived while its answer is still
  // held back.
  cv_.notifyAll();

  // Waits without mu_, so other requests and the test's own calls go on meanwhile.
  if (answer.delay > Dur(0)) stopping_.wait(Clock::now() + std::chrono::duration_cast<Duration>(answer.delay));
  res.status = answer.status;
  for (const auto& [k, v] : answer.headers) res.set_header(k, v);
  if (answer.trickle > Dur(0) && !answer.body.empty()) {
    Signal stopping = stopping_;
    auto every = std::chrono::duration_cast<Duration>(answer.trickle);
    // The provider is called after handle has returned, so it holds its own copies of the body and
    // the signal instead of references to locals.
    res.set_chunked_content_provider(
        "application/json", [body = answer.body, every, stopping](size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          // Returning false breaks off the transfer. Otherwise one byte follows each wait: a
          // 3-byte body waits at offsets 0, 1 and 2, and ends at offset 3.
          if (stopping.wait(Clock::now() + every)) return false;
          return sink.write(body.data() + offset, 1);
        });
    return;
  }
  if (!answer.body.empty()) res.set_content(answer.body, "application/json");
}

// ---- records ----

std::vector<ConsoleRequest> FakeConsole::requests() const {
  MutexLock l(mu_);
  return requests_;
}
std::vector<ConsoleReport> FakeConsole::reports() const {
  MutexLock l(mu_);
  return reports_;
}
int FakeConsole::creates() const {
  MutexLock l(mu_);
  return creates_;
}
int FakeConsole::gets() const {
  MutexLock l(mu_);
  return gets_;
}

template <class Pred>
bool FakeConsole::waitFor(Dur within, Pred p) {
  // A fixed deadline, so wakeups for other requests do not lengthen the wait.
  const TimePoint deadline = Clock::now() + std::chrono::duration_cast<Duration>(within);
  MutexLock l(mu_);
  while (!p()) {
    // On timeout the condition is tested once more, since it may have become true just as the time
    // ran out.
    if (!cv_.waitUntil(mu_, deadline)) return p();
  }
  return true;
}

bool FakeConsole::waitCreates(int n, Dur within) {
  return waitFor(within, [&]() REQUIRES(mu_) { return creates_ >= n; });
}
bool FakeConsole::waitGets(int n, Dur within) {
  return waitFor(within, [&]() REQUIRES(mu_) { return gets_ >= n; });
}
bool FakeConsole::waitReports(size_t n, Dur within) {
  return waitFor(within, [&]() REQUIRES(mu_) { return reports_.size() >= n; });
}
bool FakeConsole::waitReport(const std::string& st, Dur within) {
  return waitFor(within, [&]() REQUIRES(mu_) {
    // Looks through the reports from the start, so one that came in before the call counts too. To
    // wait for a second report with the same status, use waitReports.
    for (const auto& r : reports_)
      if (r.status == st) return true;
    return false;
  });
}

std::string FakeConsole::transcript() const {
  MutexLock l(mu_);
  std::string out;
  for (size_t i = 0; i < requests_.size(); ++i)
    out += requests_[i].method + " " + requests_[i].path + " -> " + std::to_string(answered_[i]) + "\n";
  return out;
}

}  // namespace pravel::test
