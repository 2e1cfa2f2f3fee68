#include "base/context.h"

#include <map>
#include <mutex>
#include <thread>

#include "base/mutex.h"

namespace pravel {

const Error ErrCanceled = Error::sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::sentinel("context deadline exceeded");

struct Context::State {
  Signal done;
  Mutex mu;
  Error err GUARDED_BY(mu);  // set once, when the context ends
  std::optional<TimePoint> deadline;  // fixed before the state is shared
  void end(const Error& why) EXCLUDES(mu) {
    {
      MutexLock l(mu);
      if (err) return;
      err = why;
    }
    done.fire();
  }
};

namespace {

// One thread ends contexts whose deadline has passed. Entries hold weak
// references, so a released context is simply skipped.
class DeadlineTimer {
 public:
  static DeadlineTimer& get() {
    static DeadlineTimer* t = new DeadlineTimer();  // never destroyed: outlives detached users
    return *t;
  }
  void add(TimePoint when, std::weak_ptr<Context::State> s) EXCLUDES(mu_);

 private:
  DeadlineTimer() { std::thread([this] { run(); }).detach(); }
  void run() EXCLUDES(mu_);
  Mutex mu_;
  CondVar cv_;  // notified when an entry earlier than every other is added
  std::multimap<TimePoint, std::weak_ptr<Context::State>> q_ GUARDED_BY(mu_);
};

void DeadlineTimer::add(TimePoint when, std::weak_ptr<Context::State> s) {
  MutexLock l(mu_);
  bool earliest = q_.empty() || when < q_.begin()->first;
  q_.emplace(when, std::move(s));
  if (earliest) cv_.notifyOne();
}

void DeadlineTimer::run() {
  MutexLock l(mu_);
  for (;;) {
    if (q_.empty()) {
      cv_.wait(mu_);
      continue;
    }
    auto when = q_.begin()->first;
    if (Clock::now() < when) {
      (void)cv_.waitUntil(mu_, when);
      continue;
    }
    auto s = q_.begin()->second.lock();
    q_.erase(q_.begin());
    l.unlock();
    if (s) s->end(ErrDeadlineExceeded);
    l.lock();
  }
}

}  // namespace

Context Context::background() {
  static const std::shared_ptr<State> bg = std::make_shared<State>();
  return Context(bg);
}

std::pair<Context, CancelFn> Context::derive(const Context& parent, std::optional<TimePoint> dl) {
  auto s = std::make_shared<State>();
  auto pdl = parent.deadline();
  if (pdl && (!dl || *pdl < *dl)) dl = pdl;
  s->deadline = dl;
  std::weak_ptr<State> weak = s;
  // The parent's end reaches the child through a subscription that the cancel
  // function (or the child's own end) removes, so long-lived parents do not
  // collect callbacks of finished children.
  Signal pdone = parent.done();
  auto parentState = parent.s_;
  uint64_t sub = pdone.subscribe([weak, parentState] {
    if (auto c = weak.lock()) {
      Error why;
      {
        MutexLock l(parentState->mu);
        why = parentState->err;
      }
      c->end(why ? why : ErrCanceled);
    }
  });
  if (dl) {
    if (*dl <= Clock::now())
      s->end(ErrDeadlineExceeded);
    else
      DeadlineTimer::get().add(*dl, weak);
  }
  auto cancelled = std::make_shared<std::once_flag>();
  CancelFn cancel = [weak, pdone, sub, cancelled] {
    std::call_once(*cancelled, [&] {
      if (auto c = weak.lock()) c->end(ErrCanceled);
      pdone.unsubscribe(sub);
    });
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFn> Context::withCancel(const Context& parent) {
  return derive(parent, std::nullopt);
}

std::pair<Context, CancelFn> Context::withDeadline(const Context& parent, TimePoint deadline) {
  return derive(parent, deadline);
}

std::pair<Context, CancelFn> Context::withTimeout(const Context& parent, Duration d) {
  return derive(parent, Clock::now() + d);
}

Signal Context::done() const { return s_->done; }

Error Context::err() const {
  MutexLock l(s_->mu);
  return s_->err;
}

std::optional<TimePoint> Context::deadline() const { return s_->deadline; }

Error Context::sleep(Duration d) const {
  if (s_->done.wait(Clock::now() + d)) return err();
  return Error();
}

}  // namespace pravel
