// A window without a display for the window mode's tests: it records what the
// program did to it (binds in order, the page, every script evaluated, every
// dispatch) and runs a small event loop on the thread that calls Run, the way
// a real window runs its toolkit's loop. The test plays the page from another
// thread with `call`, which runs a bound function on that loop, and plays the
// user with `closeByUser`.
//
// The window object belongs to the code under test and dies with it; the
// record lives on in `FakeWindowState`, which the test keeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/webview.h"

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
    bool destroyed = false;
    bool dispatchAfterDestroy = false;
  };

  // Makes the window (as the window module's factory would), recording its
  // title and size.
  std::unique_ptr<WebView> make(const char* title, int width, int height);

  Record snapshot() {
    std::lock_guard<std::mutex> l(mu);
    return rec;
  }

  // Runs the bound function `name` with the arguments `args` (JSON array text)
  // on the window's loop, as a page call would, and returns its reply; none
  // when the name is not bound, or the loop ended or did not run the call
  // within `within`.
  std::optional<BindReply> call(const std::string& name, const std::string& args,
                                std::chrono::milliseconds within = std::chrono::seconds(10)) {
    struct Slot {
      bool started = false, done = false;
      std::optional<BindReply> reply;
    };
    auto slot = std::make_shared<Slot>();
    enqueue([this, slot, name, args] {
      WebView::Handler h;
      {
        std::lock_guard<std::mutex> l(mu);
        slot->started = true;
        auto it = handlers.find(name);
        if (it != handlers.end()) h = it->second;
      }
      std::optional<BindReply> r;
      if (h) r = h(args);
      std::lock_guard<std::mutex> l(mu);
      slot->reply = r;
      slot->done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, within, [&] { return slot->done || (!slot->started && (quit || rec.destroyed)); });
    return slot->reply;
  }

  // The user closes the window: its loop ends.
  void closeByUser() {
    std::lock_guard<std::mutex> l(mu);
    quit = true;
    cv.notify_all();
  }

  // Waits until an evaluated script satisfies `pred`; returns that script.
  std::optional<std::string> waitEval(const std::function<bool(const std::string&)>& pred,
                                      std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> l(mu);
    std::optional<std::string> found;
    cv.wait_for(l, within, [&] {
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
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, within, [&] { return rec.ran; });
  }

 private:
  friend class FakeWindow;

  void enqueue(std::function<void()> fn) {
    std::lock_guard<std::mutex> l(mu);
    tasks.push_back(std::move(fn));
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  Record rec;
  std::map<std::string, WebView::Handler> handlers;
  std::deque<std::function<void()>> tasks;
  bool quit = false;
};

class FakeWindow : public WebView {
 public:
  explicit FakeWindow(std::shared_ptr<FakeWindowState> s) : s_(std::move(s)) {}

  std::string Bind(const std::string& name, Handler fn) override {
    std::lock_guard<std::mutex> l(s_->mu);
    if (name == s_->failBind) return "refused";
    s_->rec.binds.push_back(name);
    s_->handlers[name] = std::move(fn);
    return "";
  }
  void Destroy() override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->rec.destroyed = true;
    s_->tasks.clear();
    s_->handlers.clear();
  }
  void Dispatch(std::function<void()> fn) override {
    std::lock_guard<std::mutex> l(s_->mu);
    if (s_->rec.destroyed) {
      s_->rec.dispatchAfterDestroy = true;
      return;
    }
    ++s_->rec.dispatches;
    s_->tasks.push_back(std::move(fn));
    s_->cv.notify_all();
  }
  void Eval(const std::string& js) override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->rec.evals.push_back(js);
    s_->cv.notify_all();
  }
  void Run() override {
    std::unique_lock<std::mutex> l(s_->mu);
    s_->rec.ran = true;
    s_->cv.notify_all();
    for (;;) {
      s_->cv.wait(l, [&] { return s_->quit || !s_->tasks.empty(); });
      if (s_->quit) return;
      auto fn = std::move(s_->tasks.front());
      s_->tasks.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }
  void SetHtml(const std::string& html) override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->rec.html = html;
    ++s_->rec.htmlLoads;
  }
  void Terminate() override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->quit = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<FakeWindowState> s_;
};

inline std::unique_ptr<WebView> FakeWindowState::make(const char* title, int width, int height) {
  {
    std::lock_guard<std::mutex> l(mu);
    rec.title = title;
    rec.width = width;
    rec.height = height;
  }
  return std::make_unique<FakeWindow>(shared_from_this());
}

}  // namespace pravel::test
