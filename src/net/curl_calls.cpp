#include "net/curl_calls.h"

#include <atomic>
#include <memory>

#include "base/mutex.h"

namespace pravel::netmod {
namespace {

struct Watch {
  Mutex mu;
  std::shared_ptr<const CurlWatcher> watcher GUARDED_BY(mu);
  std::atomic<bool> on{false};
};
Watch& watch() {
  static auto* w = new Watch;
  return *w;
}

}  // namespace

void watchCurlCalls(CurlWatcher w) {
  Watch& s = watch();
  MutexLock l(s.mu);
  s.on.store(static_cast<bool>(w));
  s.watcher = w ? std::make_shared<const CurlWatcher>(std::move(w)) : nullptr;
}

void noteCurlCall(const CurlCall& c) {
  Watch& s = watch();
  if (!s.on.load()) return;
  std::shared_ptr<const CurlWatcher> w;
  {
    MutexLock l(s.mu);
    w = s.watcher;
  }
  if (w) (*w)(c);
}

}  // namespace pravel::netmod
