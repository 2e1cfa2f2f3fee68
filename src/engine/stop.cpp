#include <signal.h>

#include "engine/engine.h"

namespace pravel {

Error Engine::Stop() {
  std::lock_guard<std::mutex> l(mu_);
  if (stopped_) return Error();
  stopped_ = true;
  if (crumb_.runDir.empty()) return Error();
  // The server leads its own process group: this ends whatever it started too.
  // Its waiter collects the exit and fires `exited_`.
  if (cmd_.valid()) cmd_.kill(SIGKILL);
  return Error();
}

}  // namespace pravel
