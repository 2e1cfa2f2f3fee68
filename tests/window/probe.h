// The real window of the window module, wrapped so that a test can watch and
// drive it: every page call and its answer, the page loaded, every dispatch
// (and any after the window was destroyed), and a way to evaluate an
// expression in the page and read its value back, through one extra bound
// function (pravelTestReport) that the page itself never uses.
//
// runUI runs the window on the main thread; the test drives it from another
// thread (`withWindow`), as the controller's threads would.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <thread>

#include "app/window.h"
#include "base/mutex.h"
#include "base/process.h"
#include "support/paths.h"
#include "ui/loader.h"
#include "ui/webview.h"

namespace pravel::test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class Probe {
 public:
  struct Call {
    std::string name, args;
    BindReply reply;
  };

  // Makes the real window from the module in the build tree, wrapped. None
  // when the module or the window cannot be had (the reason in `why`).
  WindowMaker maker(std::string* why);

  // Evaluates `expr` (an expression, possibly a promise) in the page and
  // returns its value as JSON; a text starting with "!" when it threw; none
  // when the window did not answer within `within` or is gone.
  std::optional<Json> eval(const std::string& expr, std::chrono::milliseconds within = 30s);
  // Waits until `cond` (an expression) holds in the page, checking at every
  // frame; false when it did not within `within`.
  bool waitFor(const std::string& cond, std::chrono::milliseconds within = 10s);
  // The first call of `name` the page made, waiting for it.
  std::optional<Call> waitCall(const std::string& name, std::chrono::milliseconds within = 60s);
  std::vector<Call> calls();
  // Ends the window's event loop, as the program's own Terminate does.
  void terminate();
  // Waits until the window has been destroyed.
  bool waitDestroyed(std::chrono::milliseconds within = 30s);

  std::string html();
  int dispatches();
  bool dispatchAfterDestroy();

  // Saves the window's picture as <build>/screenshots/<name>.png once the
  // page has painted. False when it could not.
  bool screenshot(const std::string& name);

 private:
  friend class ProbeWindow;
  void sendScript(const std::string& js) EXCLUDES(mu_);
  // Waits until `p` (called with mu_ held) is true or `within` passed.
  template <class Pred>
  bool waitUntil(std::chrono::milliseconds within, Pred p) EXCLUDES(mu_) {
    const TimePoint deadline = Clock::now() + within;
    MutexLock l(mu_);
    while (!p()) {
      if (!cv_.waitUntil(mu_, deadline)) return p();
    }
    return true;
  }

  Mutex mu_;
  CondVar cv_;  // notified after a call, a report or the window's end is recorded
  WebView* real_ GUARDED_BY(mu_) = nullptr;  // null once destroyed
  bool destroyed_ GUARDED_BY(mu_) = false;
  bool dispatchAfterDestroy_ GUARDED_BY(mu_) = false;
  int dispatches_ GUARDED_BY(mu_) = 0;
  std::string html_ GUARDED_BY(mu_);
  std::vector<Call> calls_ GUARDED_BY(mu_);
  std::map<long, std::string> reports_ GUARDED_BY(mu_);
  long seq_ GUARDED_BY(mu_) = 0;
};

// Runs runUI with `parts` (whose maker is the probe's) on this thread and
// `drive` on another; once drive returns the window is terminated if still
// open. Returns when both are done.
inline void withWindow(const std::shared_ptr<Controller>& ctl, WindowParts parts, Probe& probe,
                const std::function<void()>& drive);

class ProbeWindow : public WebView {
 public:
  ProbeWindow(std::unique_ptr<WebView> real, Probe* p) : real_(std::move(real)), p_(p) {}
  ~ProbeWindow() override { Destroy(); }

  std::string Bind(const std::string& name, Handler fn) override {
    Probe* p = p_;
    return real_->Bind(name, [p, name, fn](const std::string& args) {
      BindReply r = fn(args);
      {
        MutexLock l(p->mu_);
        p->calls_.push_back(Probe::Call{name, args, r});
      }
      p->cv_.notifyAll();
      return r;
    });
  }
  void Destroy() override {
    {
      MutexLock l(p_->mu_);
      if (p_->destroyed_) return;
      p_->destroyed_ = true;
      p_->real_ = nullptr;
    }
    p_->cv_.notifyAll();
    real_->Destroy();
  }
  void Dispatch(std::function<void()> fn) override {
    MutexLock l(p_->mu_);
    if (p_->destroyed_) {
      p_->dispatchAfterDestroy_ = true;
      return;
    }
    ++p_->dispatches_;
    real_->Dispatch(std::move(fn));
  }
  void Eval(const std::string& js) override { real_->Eval(js); }
  void Run() override { real_->Run(); }
  void SetHtml(const std::string& html) override {
    {
      MutexLock l(p_->mu_);
      p_->html_ = html;
    }
    real_->SetHtml(html);
  }
  void Terminate() override { real_->Terminate(); }
  void OnQuit(std::function<void()> quit) override { real_->OnQuit(std::move(quit)); }
  void OnClose(std::function<void()> close) override { real_->OnClose(std::move(close)); }

 private:
  std::unique_ptr<WebView> real_;
  Probe* p_;
};

inline WindowMaker Probe::maker(std::string* why) {
  auto [factory, err] = loadUIFactory(buildDir() + "/" + kUIModuleFile);
  if (err) {
    *why = err.text();
    return nullptr;
  }
  return [this, factory = factory](const char* title, int w, int h) -> std::unique_ptr<WebView> {
    std::unique_ptr<WebView> real(factory(kWebViewABI, title, w, h));
    if (!real) return nullptr;
    // Bound first, so that it exists in the page before the program's own.
    std::string bad = real->Bind("pravelTestReport", [this](const std::string& args) {
      auto a = Json::parse(args, nullptr, false);
      if (a.is_array() && a.size() == 2 && a[0].is_number_integer() && a[1].is_string()) {
        MutexLock l(mu_);
        reports_[a[0].get<long>()] = a[1].get<std::string>();
      }
      cv_.notifyAll();
      return BindReply{};
    });
    if (!bad.empty()) return nullptr;
    {
      MutexLock l(mu_);
      real_ = real.get();
    }
    return std::make_unique<ProbeWindow>(std::move(real), this);
  };
}

inline void Probe::sendScript(const std::string& js) {
  // Straight to the real window: the test's own scripts are not counted as
  // the program's dispatches.
  MutexLock l(mu_);
  if (!real_) return;
  WebView* w = real_;
  w->Dispatch([w, js] { w->Eval(js); });
}

inline std::optional<Json> Probe::eval(const std::string& expr, std::chrono::milliseconds within) {
  long id;
  {
    MutexLock l(mu_);
    id = ++seq_;
  }
  std::string n = std::to_string(id);
  sendScript("(async () => { try { const v = await (" + expr + "); pravelTestReport(" + n +
             ", JSON.stringify(v === undefined ? null : v)); } catch (e) { pravelTestReport(" + n +
             ", JSON.stringify('!' + String(e))); } })();");
  waitUntil(within, [&]() REQUIRES(mu_) { return reports_.count(id) > 0 || destroyed_; });
  MutexLock l(mu_);
  if (!reports_.count(id)) return std::nullopt;
  return Json::parse(reports_[id], nullptr, false);
}

inline bool Probe::waitFor(const std::string& cond, std::chrono::milliseconds within) {
  std::string ms = std::to_string(within.count());
  auto r = eval("new Promise((ok) => { const t0 = performance.now(); (function tick() { if (" + cond +
                    ") ok(true); else if (performance.now() - t0 > " + ms +
                    ") ok(false); else requestAnimationFrame(tick); })(); })",
                within + 5s);
  return r && *r == true;
}

inline std::optional<Probe::Call> Probe::waitCall(const std::string& name, std::chrono::milliseconds within) {
  std::optional<Call> found;
  waitUntil(within, [&]() REQUIRES(mu_) {
    for (auto& c : calls_)
      if (c.name == name) {
        found = c;
        return true;
      }
    return false;
  });
  return found;
}

inline std::vector<Probe::Call> Probe::calls() {
  MutexLock l(mu_);
  return calls_;
}

inline void Probe::terminate() {
  MutexLock l(mu_);
  if (!real_) return;
  WebView* w = real_;
  w->Dispatch([w] { w->Terminate(); });
}

inline bool Probe::waitDestroyed(std::chrono::milliseconds within) {
  return waitUntil(within, [&]() REQUIRES(mu_) { return destroyed_; });
}

inline std::string Probe::html() {
  MutexLock l(mu_);
  return html_;
}

inline int Probe::dispatches() {
  MutexLock l(mu_);
  return dispatches_;
}

inline bool Probe::dispatchAfterDestroy() {
  MutexLock l(mu_);
  return dispatchAfterDestroy_;
}

inline bool Probe::screenshot(const std::string& name) {
  // Two frames: the last change has been painted.
  if (!eval("new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))")) return false;
  std::string dir = buildDir() + "/screenshots";
  mkdir(dir.c_str(), 0755);
  ProcSpec job;
  job.path = "/usr/bin/import";
  job.args = {"-window", kWindowTitle, dir + "/" + name + ".png"};
  RunResult r = runCapture(Context::background(), job, std::chrono::seconds(5));
  return !r.err;
}

inline void withWindow(const std::shared_ptr<Controller>& ctl, WindowParts parts, Probe& probe,
                const std::function<void()>& drive) {
  std::thread driver([&] {
    drive();
    probe.terminate();
  });
  runUI(ctl, parts);
  driver.join();
}

}  // namespace pravel::test
