// What the desktop's proxy lookups share across the process, so that lookups
// running side by side (the Console's, the download's, the relay check's, each
// on a worker of its own) never meet inside a system service that is not
// documented as safe for that:
//
//   - Turn: one holder at a time. macOS runs every PAC file under one
//     process-wide turn, from adding CFNetwork's run-loop source to removing
//     it: CFNetwork's PAC execution is not documented as safe on several
//     threads at once.
//   - AskOnce: one question per key at a time, its answer remembered for the
//     life of the process. macOS asks the keychain so for a proxy's password
//     (key: server, port and protocol): a keychain item whose access list
//     leaves the program out makes the system show a dialog and block the
//     asking thread until the user answers; a later lookup for the same item
//     waits for that answer, or takes the remembered one, instead of showing
//     a second dialog.
//
// Header-only: the network module compiles against it without linking the
// core, and the tests hold both rules on Linux.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.h"

namespace pravel::netmod {

using Deadline = std::chrono::steady_clock::time_point;

class Turn {
 public:
  // Waits until the turn is free and takes it; false, holding nothing, when
  // `until` passed or `stop` (read with the turn's lock held) answers true
  // first. A stop is seen at once when whoever sets it calls wake afterwards.
  bool take(Deadline until, const std::function<bool()>& stop) EXCLUDES(mu_) {
    MutexLock l(mu_);
    while (held_) {
      if (stop()) return false;
      if (!cv_.waitUntil(mu_, until)) break;
    }
    if (held_ || stop()) return false;
    held_ = true;
    return true;
  }
  void give() EXCLUDES(mu_) {
    MutexLock l(mu_);
    held_ = false;
    cv_.notifyAll();
  }
  // Wakes every waiter to look at its stop again.
  void wake() EXCLUDES(mu_) {
    MutexLock l(mu_);
    cv_.notifyAll();
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool held_ GUARDED_BY(mu_) = false;
};

// Holds a Turn taken with take(); gives it back when it goes.
class TurnHeld {
 public:
  TurnHeld(Turn& t, Deadline until, const std::function<bool()>& stop) : t_(t), held_(t.take(until, stop)) {}
  ~TurnHeld() {
    if (held_) t_.give();
  }
  TurnHeld(const TurnHeld&) = delete;
  TurnHeld& operator=(const TurnHeld&) = delete;
  explicit operator bool() const { return held_; }

 private:
  Turn& t_;
  bool held_;
};

template <class V>
class AskOnce {
 public:
  // The answer for `key`: the remembered one; else, when another thread is
  // asking, that thread's answer once it has it; else `ask()`'s, asked on
  // this thread and remembered. None when `until` passed while another
  // thread was still asking (nothing is asked then), or when `ask` threw
  // (the fault propagates; nothing is remembered and the next caller asks).
  std::optional<V> get(const std::string& key, Deadline until, const std::function<V()>& ask) EXCLUDES(mu_) {
    {
      MutexLock l(mu_);
      for (;;) {
        auto it = known_.find(key);
        if (it != known_.end()) return it->second;
        if (!asking_.count(key)) break;
        if (!cv_.waitUntil(mu_, until)) {
          auto late = known_.find(key);
          if (late != known_.end()) return late->second;
          return std::nullopt;
        }
      }
      asking_[key] = true;
    }
    struct Done {
      AskOnce& self;
      const std::string& key;
      ~Done() {
        MutexLock l(self.mu_);
        self.asking_.erase(key);
        self.cv_.notifyAll();
      }
    } done{*this, key};
    V v = ask();
    MutexLock l(mu_);
    known_.emplace(key, v);
    return v;
  }

 private:
  Mutex mu_;
  CondVar cv_;  // notified when a question ends
  std::map<std::string, V> known_ GUARDED_BY(mu_);
  std::map<std::string, bool> asking_ GUARDED_BY(mu_);
};

}  // namespace pravel::netmod
