#include "base/signal.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace pravel {

struct Signal::State {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> subs;
  // Serialises running callbacks against unsubscribe, so that a subscriber may
  // destroy what its callback touches once unsubscribe has returned.
  std::recursive_mutex cbMu;
};

Signal::Signal() : s_(std::make_shared<State>()) {}

void Signal::fire() const {
  std::map<uint64_t, std::function<void()>> subs;
  {
    std::lock_guard<std::mutex> l(s_->mu);
    if (s_->fired) return;
    s_->fired = true;
    subs.swap(s_->subs);
  }
  s_->cv.notify_all();
  std::lock_guard<std::recursive_mutex> cl(s_->cbMu);
  for (auto& [id, cb] : subs) cb();
}

bool Signal::fired() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->fired;
}

bool Signal::wait(std::optional<TimePoint> until) const {
  std::unique_lock<std::mutex> l(s_->mu);
  if (!until) {
    s_->cv.wait(l, [&] { return s_->fired; });
    return true;
  }
  return s_->cv.wait_until(l, *until, [&] { return s_->fired; });
}

uint64_t Signal::subscribe(std::function<void()> cb) const {
  {
    std::lock_guard<std::mutex> l(s_->mu);
    if (!s_->fired) {
      uint64_t id = s_->nextId++;
      s_->subs.emplace(id, std::move(cb));
      return id;
    }
  }
  cb();
  return 0;
}

void Signal::unsubscribe(uint64_t id) const {
  if (id == 0) return;
  bool present;
  {
    std::lock_guard<std::mutex> l(s_->mu);
    present = s_->subs.erase(id) > 0;
  }
  // If the callback was already taken by fire(), wait until fire() is done with it.
  if (!present) std::lock_guard<std::recursive_mutex> cl(s_->cbMu);
}

int waitFirst(const std::vector<Signal>& signals, std::optional<TimePoint> until) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woke = false;
  };
  auto w = std::make_shared<Waiter>();
  std::vector<uint64_t> ids;
  ids.reserve(signals.size());
  for (const auto& s : signals) {
    ids.push_back(s.subscribe([w] {
      std::lock_guard<std::mutex> l(w->mu);
      w->woke = true;
      w->cv.notify_all();
    }));
  }
  auto firstFired = [&]() -> int {
    for (size_t i = 0; i < signals.size(); ++i)
      if (signals[i].fired()) return static_cast<int>(i);
    return -1;
  };
  int idx = -1;
  {
    std::unique_lock<std::mutex> l(w->mu);
    for (;;) {
      l.unlock();
      idx = firstFired();
      l.lock();
      if (idx >= 0) break;
      if (until) {
        if (!w->cv.wait_until(l, *until, [&] { return w->woke; })) break;
      } else {
        w->cv.wait(l, [&] { return w->woke; });
      }
      w->woke = false;
    }
  }
  for (size_t i = 0; i < signals.size(); ++i) signals[i].unsubscribe(ids[i]);
  if (idx < 0) idx = firstFired();
  return idx;
}

}  // namespace pravel
