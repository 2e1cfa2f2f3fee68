#include "app/exithook.h"

#include <mutex>

namespace pravel {

namespace {
std::mutex hookMu;
std::function<void()>& hookSlot() {
  static auto* slot = new std::function<void()>();  // outlives static destructors run by exit()
  return *slot;
}
}  // namespace

void installExitHook(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> l(hookMu);
    hookSlot() = std::move(f);
  }
  pravel_installAtExit();
}

}  // namespace pravel

extern "C" void pravel_goAtExit(void) {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> l(pravel::hookMu);
    f = pravel::hookSlot();
  }
  if (f) f();
}
