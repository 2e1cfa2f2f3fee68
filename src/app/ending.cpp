#include "app/ending.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "base/mutex.h"

namespace pravel {

namespace {

struct Armed {
  Mutex mu;
  std::function<void()> shutdown GUARDED_BY(mu);
};

// Never destroyed: the at-exit hook may end the process while the C library's
// exit runs static destructors.
Armed& armed() {
  static auto* a = new Armed();
  return *a;
}

std::atomic<bool> claimed{false};

}  // namespace

void armEnding(std::function<void()> shutdown) {
  Armed& a = armed();
  MutexLock l(a.mu);
  a.shutdown = std::move(shutdown);
}

void endProcess(int status, const std::string& lastLine) {
  if (claimed.exchange(true)) {
    // Another thread is ending the process with its status; termination
    // signals are blocked here and taken only by the signal thread.
    for (;;) ::pause();
  }
  std::function<void()> shutdown;
  {
    Armed& a = armed();
    MutexLock l(a.mu);
    shutdown = a.shutdown;
  }
  if (shutdown) {
    try {
      shutdown();
    } catch (...) {
      // The process ends all the same: the reaper finishes what is left.
    }
  }
  // _exit skips stdio's own flush.
  std::cout.flush();
  std::fflush(nullptr);
  if (!lastLine.empty()) {
    ssize_t n = ::write(2, lastLine.data(), lastLine.size());
    (void)n;
  }
  ::_exit(status);
}

}  // namespace pravel
