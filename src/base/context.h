// Cancellable contexts with deadlines.
//
// A Context is a shared handle. It ends when its cancel function is called,
// when its deadline passes, or when its parent ends; once ended it stays ended
// and `err()` tells why: ErrCanceled or ErrDeadlineExceeded, returned unchanged
// by every operation that was waiting on it. `done()` is a Signal, so a context
// can be waited on together with other signals by `waitFirst`, and every wait
// wakes as soon as the context ends (deadlines are fired by a timer thread).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/signal.h"

namespace pravel {

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context;
// Ends the context it came with (ErrCanceled); further calls do nothing.
using CancelFn = std::function<void()>;

class Context {
 public:
  // A context that never ends.
  static Context background();
  static std::pair<Context, CancelFn> withCancel(const Context& parent);
  static std::pair<Context, CancelFn> withDeadline(const Context& parent, TimePoint deadline);
  static std::pair<Context, CancelFn> withTimeout(const Context& parent, Duration d);

  // Fired when the context ends.
  Signal done() const;
  bool ended() const { return done().fired(); }
  // Success while running; ErrCanceled or ErrDeadlineExceeded once ended.
  Error err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<TimePoint> deadline() const;

  // Sleeps for `d` unless the context ends first. Returns the context's error
  // when it ended, success when the full time passed.
  Error sleep(Duration d) const;

 public:
  struct State;  // implementation detail, public only for the deadline timer

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  static std::pair<Context, CancelFn> derive(const Context& parent, std::optional<TimePoint> dl);
  std::shared_ptr<State> s_;
};

}  // namespace pravel
