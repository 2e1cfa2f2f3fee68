// A window without a display for the window mode's tests: it records what the
// program did to it (binds in order, the page, every script evaluated, every
// dispatch) and runs a small event loop on the thread that calls Run, the way
// a real window runs its toolkit's loop. The test plays the page from another
// thread with `call`, which runs a bound function on that loop, and plays the
// user with `closeByUser`. Like the real windows, a close with a close action
// set hides the window, runs the action on the loop and leaves the loop
// running until Terminate.
//
// The window object belongs to the code under test and dies with it; the
// record lives on in `FakeWindowState`, which the test keeps.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/signal.h"
#include "ui/webview.h"

namespace pravel::test {

struct FakeWindowState : std::enable_shared_from_this<FakeWindowState> {
  // Script.
  std::string failBind;  // Bind of this name fails

  // Record, read through `snapshot`.
  struct Record {
    std::string title;
    int width = 0, height = 0;
    std::vector<std::string> binds;
    std::string html;
    std::vector<std::string> evals;
    int dispatches = 0;
    int htmlLoads = 0;
    bool ran = false;
    bool hidden = false;  // closed by the user while a close action was set
    bool destroyed = false;
    bool dispatchAfterDestroy = false;
  };

  // Makes the window (as the window module's factory would), recording its
  // title and size.
  std::unique_ptr<WebView> make(const char* title, int width, int height);

  Record snapshot() EXCLUDES(mu) {
    MutexLock l(mu);
    return rec;
  }

  // What the window was given to run when the system asks the program to quit.
  std::function<void()> quitAction() EXCLUDES(mu) {
    MutexLock l(mu);
    return onQuit;
  }

  // Runs the bound function `name` with the arguments `args` (JSON array text)
  // on the window's loop, as a page call would, and returns its reply; none
  // when the name is not bound, or the loop ended or did not run the call
  // within `within`.
  std::optional<BindReply> call(const std::string& name, const std::string& args,
                                std::chrono::milliseconds within = std::chrono::seconds(10)) {
    struct Slot {  // guarded by mu
      bool started = false, done = false;
      std::optional<BindReply> reply;
    };
    auto slot = std::make_shared<Slot>();
    enqueue([this, slot, name, args] {
      WebView::Handler h;
      {
        MutexLock l(mu);
        slot->started = true;
        auto it = handlers.find(name);
        if (it != handlers.end()) h = it->second;
      }
      std::optional<BindReply> r;
      if (h) r = h(args);
      MutexLock l(mu);
      slot->reply = r;
      slot->done = true;
      cv.notifyAll();
    });
    waitFor(within, [&]() REQUIRES(mu) { return slot->done || (!slot->started && (quit || rec.destroyed)); });
    MutexLock l(mu);
    return slot->reply;
  }

  // The user closes the window: with a close action, the window is hidden
  // and the action runs on the loop; without one, the loop ends.
  void closeByUser() EXCLUDES(mu) {
    MutexLock l(mu);
    if (!onClose || !rec.ran) {
      quit = true;
    } else if (!rec.hidden && !rec.destroyed) {
      rec.hidden = true;
      tasks.push_back(onClose);
    }
    cv.notifyAll();
  }

  // Waits until an evaluated script satisfies `pred`; returns that script.
  std::optional<std::string> waitEval(const std::function<bool(const std::string&)>& pred,
                                      std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::optional<std::string> found;
    waitFor(within, [&]() REQUIRES(mu) {
      for (auto& e : rec.evals)
        if (pred(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }

  // Waits until the window's loop runs.
  bool waitRunning(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    return waitFor(within, [&]() REQUIRES(mu) { return rec.ran; });
  }

 private:
  friend class FakeWindow;

  void enqueue(std::function<void()> fn) EXCLUDES(mu) {
    MutexLock l(mu);
    tasks.push_back(std::move(fn));
    cv.notifyAll();
  }
  // Waits until `p` (called with mu held) is true or `within` passed.
  template <class Pred>
  bool waitFor(std::chrono::milliseconds within, Pred p) EXCLUDES(mu) {
    const TimePoint deadline = Clock::now() + within;
    MutexLock l(mu);
    while (!p()) {
      if (!cv.waitUntil(mu, deadline)) return p();
    }
    return true;
  }

  Mutex mu;
  CondVar cv;  // notified after every change below
  Record rec GUARDED_BY(mu);
  std::map<std::string, WebView::Handler> handlers GUARDED_BY(mu);
  std::deque<std::function<void()>> tasks GUARDED_BY(mu);
  bool quit GUARDED_BY(mu) = false;
  std::function<void()> onQuit GUARDED_BY(mu);   // as the window was given it
  std::function<void()> onClose GUARDED_BY(mu);  // as the window was given it
};

class FakeWindow : public WebView {
 public:
  explicit FakeWindow(std::shared_ptr<FakeWindowState> s) : s_(std::move(s)) {}

  std::string Bind(const std::string& name, Handler fn) override {
    MutexLock l(s_->mu);
    if (name == s_->failBind) return "refused";
    s_->rec.binds.push_back(name);
    s_->handlers[name] = std::move(fn);
    return "";
  }
  void Destroy() override {
    MutexLock l(s_->mu);
    s_->rec.destroyed = true;
    s_->tasks.clear();
    s_->handlers.clear();
  }
  void Dispatch(std::function<void()> fn) override {
    MutexLock l(s_->mu);
    if (s_->rec.destroyed) {
      s_->rec.dispatchAfterDestroy = true;
      return;
    }
    ++s_->rec.dispatches;
    s_->tasks.push_back(std::move(fn));
    s_->cv.notifyAll();
  }
  void Eval(const std::string& js) override {
    MutexLock l(s_->mu);
    s_->rec.evals.push_back(js);
    s_->cv.notifyAll();
  }
  void Run() override {
    MutexLock l(s_->mu);
    s_->rec.ran = true;
    s_->cv.notifyAll();
    for (;;) {
      while (!s_->quit && s_->tasks.empty()) s_->cv.wait(s_->mu);
      if (s_->quit) return;
      auto fn = std::move(s_->tasks.front());
      s_->tasks.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }
  void SetHtml(const std::string& html) override {
    MutexLock l(s_->mu);
    s_->rec.html = html;
    ++s_->rec.htmlLoads;
  }
  void Terminate() override {
    MutexLock l(s_->mu);
    s_->quit = true;
    s_->cv.notifyAll();
  }
  void OnQuit(std::function<void()> quit) override {
    MutexLock l(s_->mu);
    s_->onQuit = std::move(quit);
  }
  void OnClose(std::function<void()> close) override {
    MutexLock l(s_->mu);
    s_->onClose = std::move(close);
  }

 private:
  std::shared_ptr<FakeWindowState> s_;
};

inline std::unique_ptr<WebView> FakeWindowState::make(const char* title, int width, int height) {
  {
    MutexLock l(mu);
    rec.title = title;
    rec.width = width;
    rec.height = height;
  }
  return std::make_unique<FakeWindow>(shared_from_this());
}

}  // namespace pravel::test
