// A mutex, its scoped lock and a condition variable that clang's thread-safety
// analysis understands (base/thread_annotations.h).
//
//   Mutex mu;
//   int n GUARDED_BY(mu) = 0;
//   CondVar changed;
//
//   { MutexLock l(mu); ++n; changed.notifyAll(); }
//   { MutexLock l(mu); while (n == 0) changed.wait(mu); }
//
// The state a waiter tests is changed with the waiter's mutex held, and the
// notify follows that change (under the mutex or after it): a change made
// without the mutex can fall between the waiter's test and its sleep, and the
// wake-up is lost. The analysis enforces the first half through GUARDED_BY.
//
// Waits return on a notify, at their deadline, or spuriously: callers loop on
// their condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace pravel {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for its scope. `unlock` and `lock` let go of it and take it
// again inside the scope; the destructor releases it only when held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : mu_(m) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable waited on with a held Mutex, which the wait lets go of
// while it sleeps and holds again when it returns.
class CondVar {
 public:
  void wait(Mutex& m) REQUIRES(m) {
    Adopted l(m);
    cv_.wait(l.lock);
  }
  // False when `until` passed before a wake-up.
  template <class Clock, class Dur>
  bool waitUntil(Mutex& m, const std::chrono::time_point<Clock, Dur>& until) REQUIRES(m) {
    Adopted l(m);
    return cv_.wait_until(l.lock, until) == std::cv_status::no_timeout;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  // The caller's hold on the mutex, lent to the standard wait and handed back
  // (still held) however the wait returns.
  struct Adopted {
    explicit Adopted(Mutex& m) : lock(m.mu_, std::adopt_lock) {}
    ~Adopted() { lock.release(); }
    std::unique_lock<std::mutex> lock;
  };
  std::condition_variable cv_;
};

}  // namespace pravel
