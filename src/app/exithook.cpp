#include "app/exithook.h"

#include "base/mutex.h"

namespace pravel {

namespace {
Mutex hookMu;
std::function<void()>& hookSlot() REQUIRES(hookMu) {
  static auto* slot = new std::function<void()>();  // outlives static destructors run by exit()
  return *slot;
}
}  // namespace

void installExitHook(std::function<void()> f) {
  {
    MutexLock l(hookMu);
    hookSlot() = std::move(f);
  }
  pravel_installAtExit();
}

}  // namespace pravel

extern "C" void pravel_goAtExit(void) {
  std::function<void()> f;
  {
    pravel::MutexLock l(pravel::hookMu);
    f = pravel::hookSlot();
  }
  if (f) f();
}
