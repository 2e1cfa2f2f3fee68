// Scripted stand-ins for the controller's two ports and a recorder for the
// views it publishes. Header-only, shared by the session and text-mode tests.
//
// FakeAPI answers Create with one scripted result and Get from a script whose
// last step repeats; it records every request, poll and report. FakeEngine
// follows a script for Prepare, Start and Stop and counts the calls. Both
// append to one EventLog, so a test can check the order of what happened
// (the engine stopped before the report was sent, for instance).
//
// Every script field is set before the controller's first call and not
// changed afterwards; records are read through the locked accessors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "console/api.h"
#include "console/records.h"
#include "engine/api.h"
#include "session/controller.h"
#include "session/view.h"

namespace pravel::test {

using namespace std::chrono_literals;

// The lock and the wake-up of a fake's records. Every record a waiter tests
// is changed with mu_ held, and `changed` follows the change: a change made
// without mu_ could fall between a waiter's test and its sleep, and the
// waiter would sleep through it until its time ran out.
class Records {
 protected:
  // Waits until `done` (called with mu_ held) is true, or `within` passed;
  // returns `done`'s last answer.
  template <class Pred>
  bool waitFor(Dur within, Pred done) EXCLUDES(mu_) {
    const TimePoint deadline = Clock::now() + std::chrono::duration_cast<Duration>(within);
    MutexLock l(mu_);
    while (!done()) {
      if (!cv_.waitUntil(mu_, deadline)) return done();
    }
    return true;
  }
  void changed() { cv_.notifyAll(); }

  mutable Mutex mu_;

 private:
  CondVar cv_;
};

class EventLog {
 public:
  void add(std::string e) {
    MutexLock l(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> all() const {
    MutexLock l(mu_);
    return events_;
  }
  // Position of the first event equal to `e`, or -1.
  int index(const std::string& e) const {
    auto v = all();
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == e) return static_cast<int>(i);
    return -1;
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> events_ GUARDED_BY(mu_);
};

// One answer to Get.
struct Step {
  Status status;
  Error err;
  Dur delay{0};       // answer after this long (or earlier with the context's error)
  bool hold = false;  // answer only when the context ends
  bool fault = false; // throw instead of answering
  std::optional<Signal> gate;  // answer only once this has fired (or the context ended)
};

inline Start goodStart() { return Start{"relay.morvik.example", "S3cr3tKey=", "pw-0123456789"}; }
inline Step pending(bool officeOpen = true) {
  Step s;
  s.status.status = "pending";
  s.status.officeOpen = officeOpen;
  return s;
}
inline Step active(std::string tech, bool withStart, std::optional<WallTime> expiresAt = std::nullopt) {
  Step s;
  s.status.status = "active";
  s.status.technician = std::move(tech);
  s.status.expiresAt = expiresAt;
  if (withStart) s.status.start = goodStart();
  return s;
}
inline Step finalStatus(std::string name) {
  Step s;
  s.status.status = std::move(name);
  return s;
}
inline Step failure(Dur delay = Dur(0)) {
  Step s;
  s.err = Error::make("connect: connection refused");
  s.delay = delay;
  return s;
}
inline Step unauthorized() {
  Step s;
  s.err = ErrUnauthorized;
  return s;
}
inline Step holdStep() {
  Step s;
  s.hold = true;
  return s;
}
// `s`, answered only once `gate` has fired.
inline Step gated(Step s, Signal gate) {
  s.gate = gate;
  return s;
}
inline Step faultStep() {
  Step s;
  s.fault = true;
  return s;
}

struct ReportSeen {
  Report report;
  std::string sessionID;
  std::string token;
};

class FakeAPI : public API, private Records {
 public:
  explicit FakeAPI(std::shared_ptr<EventLog> log = std::make_shared<EventLog>()) : log(std::move(log)) {
    created.sessionID = "sess-1";
    created.token = "tok-secret";
    created.code = "K7-42";
  }

  // Script.
  Created created;
  Error createErr;
  std::vector<Error> createErrs;  // per call, from the first; createErr once used up
  bool createFault = false;
  Signal createGate = fired();  // Create answers once this has fired (or the context ended)
  std::vector<Step> gets{pending()};
  // Answer to each Send; n counts every Send so far, from 0. Default: accepted.
  std::function<Error(const Report&, int n)> onSend;
  std::shared_ptr<EventLog> log;

  std::pair<Created, Error> Create(const Context& ctx, const Request& req) override {
    Error err = createErr;
    {
      MutexLock l(mu_);
      if (requests_.size() < createErrs.size()) err = createErrs[requests_.size()];
      requests_.push_back(req);
      createDeadline_ = ctx.deadline();
    }
    log->add("create");
    changed();
    if (waitFirst({createGate, ctx.done()}) == 1) return {Created{}, ctx.err()};
    if (createFault) throw std::runtime_error("create fault");
    if (err) return {Created{}, err};
    return {created, Error()};
  }

  std::pair<Status, Error> Get(const Context& ctx, const std::string& sessionID, const std::string& token) override {
    Step s;
    {
      MutexLock l(mu_);
      size_t n = static_cast<size_t>(gets_);
      ++gets_;
      s = gets.at(n < gets.size() ? n : gets.size() - 1);
      if (sessionID != created.sessionID || token != created.token) badCredentials_ = true;
    }
    log->add("get");
    changed();
    if (s.gate && waitFirst({*s.gate, ctx.done()}) == 1) return {Status{}, ctx.err()};
    if (s.hold) {
      ctx.done().wait();
      return {Status{}, ctx.err()};
    }
    if (s.delay > Dur(0)) {
      if (Error e = ctx.sleep(s.delay)) return {Status{}, e};
    }
    if (s.fault) throw std::runtime_error("get fault");
    {
      MutexLock l(mu_);
      ++answered_;
    }
    changed();
    if (s.err) return {Status{}, s.err};
    return {s.status, Error()};
  }

  Error Send(const Context& ctx, const std::string& sessionID, const std::string& token,
             const Report& report) override {
    int n;
    {
      MutexLock l(mu_);
      n = sends_++;
      reportDeadline_ = ctx.deadline();
    }
    Error e = onSend ? onSend(report, n) : Error();
    {
      MutexLock l(mu_);
      sent_.push_back(ReportSeen{report, sessionID, token});
      if (e) refused_.push_back(report);
    }
    log->add("send:" + report.status + (report.detail.empty() ? "" : ":" + report.detail));
    changed();
    return e;
  }

  // Records.
  std::vector<Request> requests() const {
    MutexLock l(mu_);
    return requests_;
  }
  int gets_count() const {
    MutexLock l(mu_);
    return gets_;
  }
  // Every Send, refused ones included.
  std::vector<ReportSeen> sends() const {
    MutexLock l(mu_);
    return sent_;
  }
  std::vector<Report> reports() const {
    std::vector<Report> r;
    for (auto& s : sends()) r.push_back(s.report);
    return r;
  }
  bool badCredentials() const {
    MutexLock l(mu_);
    return badCredentials_;
  }
  std::optional<TimePoint> createDeadline() const {
    MutexLock l(mu_);
    return createDeadline_;
  }
  std::optional<TimePoint> reportDeadline() const {
    MutexLock l(mu_);
    return reportDeadline_;
  }
  bool waitGets(int n, Dur within = 5s) {
    return waitFor(within, [&]() REQUIRES(mu_) { return gets_ >= n; });
  }
  bool waitAnswered(int n, Dur within = 5s) {
    return waitFor(within, [&]() REQUIRES(mu_) { return answered_ >= n; });
  }
  bool waitSends(size_t n, Dur within = 5s) {
    return waitFor(within, [&]() REQUIRES(mu_) { return sent_.size() >= n; });
  }
  bool waitCreates(size_t n, Dur within = 5s) {
    return waitFor(within, [&]() REQUIRES(mu_) { return requests_.size() >= n; });
  }

 private:
  static Signal fired() {
    Signal s;
    s.fire();
    return s;
  }
  std::vector<Request> requests_ GUARDED_BY(mu_);
  int gets_ GUARDED_BY(mu_) = 0;
  int answered_ GUARDED_BY(mu_) = 0;
  int sends_ GUARDED_BY(mu_) = 0;
  std::vector<ReportSeen> sent_ GUARDED_BY(mu_);
  std::vector<Report> refused_ GUARDED_BY(mu_);
  bool badCredentials_ GUARDED_BY(mu_) = false;
  std::optional<TimePoint> createDeadline_ GUARDED_BY(mu_);
  std::optional<TimePoint> reportDeadline_ GUARDED_BY(mu_);
};

class FakeEngine : public EngineAPI, private Records {
 public:
  explicit FakeEngine(std::shared_ptr<EventLog> log = std::make_shared<EventLog>()) : log(std::move(log)) {}

  // Script.
  Signal exited;
  bool prepareHold = true;  // Prepare runs until the context ends, like a long download
  std::string id = "123456789";
  Error startErr;
  bool startHold = false;   // Start answers only when the context ends
  bool holdSucceeds = false;  // with startHold: that answer is the ID, not the context's reason
  bool startFault = false;
  Error stopErr;
  Signal stopGate = open();  // Stop returns once this has fired
  std::shared_ptr<EventLog> log;

  Signal Exited() override { return exited; }

  Error Prepare(const Context& ctx) override {
    {
      MutexLock l(mu_);
      prepares++;
    }
    changed();
    log->add("engine.prepare");
    if (prepareHold) ctx.done().wait();
    return ctx.err();
  }

  std::pair<std::string, Error> Start(const Context& ctx, const Order& order) override {
    {
      MutexLock l(mu_);
      orders_.push_back(order);
      starts++;
    }
    log->add("engine.start");
    changed();
    if (startFault) throw std::runtime_error("start fault");
    if (startHold) {
      ctx.done().wait();
      if (holdSucceeds) return {id, Error()};
      return {"", ctx.err()};
    }
    if (startErr) return {"", startErr};
    return {id, Error()};
  }

  Error Stop() override {
    {
      MutexLock l(mu_);
      stops++;
    }
    log->add("engine.stop");
    changed();
    stopGate.wait();
    return stopErr;
  }

  std::vector<Order> orders() const {
    MutexLock l(mu_);
    return orders_;
  }
  bool waitStarts(int n, Dur within = 5s) {
    return waitFor(within, [&] { return starts.load() >= n; });
  }
  bool waitStops(int n, Dur within = 5s) {
    return waitFor(within, [&] { return stops.load() >= n; });
  }

  // Call counts, readable at any time. Each changes with mu_ held, so that a
  // wait cannot miss it.
  std::atomic<int> prepares{0}, starts{0}, stops{0};

 private:
  static Signal open() {
    Signal s;
    s.fire();
    return s;
  }
  std::vector<Order> orders_ GUARDED_BY(mu_);
};

// Collects every view handed to Render.
class ViewLog : private Records {
 public:
  std::function<void(const View&)> render() {
    return [this](const View& v) {
      {
        MutexLock l(mu_);
        views_.push_back(v);
      }
      changed();
    };
  }
  std::vector<View> all() const {
    MutexLock l(mu_);
    return views_;
  }
  std::vector<std::string> screens() const {
    std::vector<std::string> s;
    for (auto& v : all()) s.push_back(v.Screen + (v.Message.empty() ? "" : ":" + v.Message) + (v.Offline ? "+offline" : ""));
    return s;
  }
  // The first view with `screen` shown at position `from` or later.
  std::optional<View> waitScreen(const std::string& screen, Dur within = 5s, size_t from = 0) {
    std::optional<View> found;
    waitFor(within, [&]() REQUIRES(mu_) {
      for (size_t i = from; i < views_.size(); ++i)
        if (views_[i].Screen == screen) {
          found = views_[i];
          return true;
        }
      return false;
    });
    return found;
  }
  // Waits for a view on one of the final screens.
  std::optional<View> waitFinal(Dur within = 5s) {
    std::optional<View> found;
    waitFor(within, [&]() REQUIRES(mu_) {
      for (auto& v : views_)
        if (v.Screen == "end" || v.Screen == "none" || v.Screen == "error") {
          found = v;
          return true;
        }
      return false;
    });
    return found;
  }
  bool waitCount(size_t n, Dur within = 5s) {
    return waitFor(within, [&]() REQUIRES(mu_) { return views_.size() >= n; });
  }
  size_t size() const {
    MutexLock l(mu_);
    return views_.size();
  }

 private:
  std::vector<View> views_ GUARDED_BY(mu_);
};

// What a test fixes before its Rig's controller is made.
struct RigOptions {
  double scale = 0.01;  // the timings shrink by this
  // Changes to the Rig's wiring (a real Console client, other timings, the
  // notice, Leftovers).
  std::function<void(Controller::Wiring&)> wire = nullptr;
  // The front end under test (or the test itself) binds the renderer;
  // otherwise the Rig's `views` records every view.
  bool frontEnd = false;
};

// A controller wired to the fakes.
struct Rig {
  using Options = RigOptions;

  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<FakeAPI> api = std::make_shared<FakeAPI>(log);
  std::shared_ptr<FakeEngine> eng = std::make_shared<FakeEngine>(log);
  ViewLog views;
  // What the wired queries answer, changed by the test at any time.
  std::atomic<bool> unsupported{false}, noEngine{false};
  // The code Busy answers ("" when free).
  std::atomic<const char*> busy{""};
  std::atomic<int> busyCalls{0};
  std::shared_ptr<Controller> c;

  explicit Rig(Options o = {}) {
    Controller::Wiring w;
    w.API = api;
    w.NewEngine = [this]() -> std::shared_ptr<EngineAPI> {
      if (noEngine) return nullptr;
      return eng;
    };
    w.Host = Host{"mac-mini", "macOS 14.5", "amd64", "0.1.1"};
    w.timings = Timings().scaled(o.scale);
    w.Supported = [this] { return !unsupported; };
    w.Busy = [this] {
      busyCalls++;
      return std::string(busy.load());
    };
    if (o.wire) o.wire(w);
    c = std::make_shared<Controller>(std::move(w));
    if (!o.frontEnd) c->bindRender(views.render());
  }
  ~Rig() {
    // Whatever the test did, leave no run and no thread behind that could
    // touch this rig after it is gone. A request still being sent becomes a
    // run only later, so end runs until the controller is quiet.
    for (int i = 0; i < 100; ++i) {
      c->Shutdown(std::chrono::seconds(5));
      if (c->waitIdle(std::chrono::milliseconds(100))) return;
    }
    std::fprintf(stderr, "test rig: the controller's threads do not end\n");
    std::abort();
  }
  static Request form() { return Request{"Mario Rossi", "Rossi Srl", "+39 02 1234567", "stampante", Host{}}; }
  void submit() { c->Submit(form()); }
};

}  // namespace pravel::test
