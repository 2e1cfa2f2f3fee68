// One-shot signals and waiting on the first of several.
//
// A Signal is a shared handle to a latch that is fired at most once and stays
// fired. Copies of a Signal observe the same latch. Any thread may fire or wait.
// `waitFirst` blocks until one of the given signals has fired or a deadline
// passes, and wakes at once when a signal fires: no polling.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pravel {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

class Signal {
 public:
  Signal();  // a fresh, unfired signal

  // Fires the signal; the first call wakes every waiter and runs every
  // subscribed callback on the calling thread. Later calls do nothing.
  void fire() const;
  bool fired() const;

  // Blocks until fired or until `until` (if given) passes; true when fired.
  bool wait(std::optional<TimePoint> until = std::nullopt) const;

  // Calls `cb` once when the signal fires (at once, on this thread, if it has
  // already fired). The callback must not block and must not subscribe or
  // unsubscribe on the same signal. Returns an id for `unsubscribe`.
  uint64_t subscribe(std::function<void()> cb) const;
  // After this returns the callback with this id will not start anymore; a call
  // already running on another thread finishes first.
  void unsubscribe(uint64_t id) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// Waits for the first of `signals` to fire, or for `until`. Returns the index of
// a fired signal (the lowest when several have fired), or -1 when the deadline
// passed first.
int waitFirst(const std::vector<Signal>& signals, std::optional<TimePoint> until = std::nullopt);

}  // namespace pravel
