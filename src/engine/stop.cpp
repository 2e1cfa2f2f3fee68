#include <signal.h>

#include "base/fs.h"
#include "engine/engine.h"
#include "engine/platform_teardown.h"

namespace pravel {

Teardown platformTeardown(const Tools& tools, const Timings& timings,
                          std::shared_ptr<const PlatformProfile> profile) {
  Teardown td;
  td.tools = tools;
  td.timings = timings;
  if (profile) {
    td.releaseLeftovers = [profile](const std::string& dir) { profile->releaseLeftovers(dir); };
    td.shapes = profile->shapes();
  }
  // "Cannot tell" counts as another RustDesk: nothing shared is removed blindly.
  // The teardown runs once the run's context has ended, and recovery has
  // none: the listing is bound by its own limit alone.
  td.othersRunning = [tools, timings] { return OthersRunning(Context::background(), tools, timings) != Seen::No; };
  return td;
}

Error Engine::Stop() {
  // Waits for a Prepare or Start in progress; the caller ends its context first.
  MutexLock l(mu_);
  if (stopped_) return Error();
  stopped_ = true;
  if (crumb_.runDir.empty()) return Error();
  // The server leads its own process group: this ends whatever it started too.
  // Its waiter collects the exit and fires `exited_`; the kill below catches
  // anything that escaped the group.
  if (cmd_.valid()) cmd_.kill(SIGKILL);
  auto errs = platformTeardown(settings_.tools, settings_.timings, profile_).cleanup(root_, crumb_);
  // The breadcrumb stays whenever something is left, for recovery to finish.
  if (!errs.empty()) return wrap(ErrTeardownIncomplete, join(errs));
  if (auto e = removePath(joinPath(root_, kBreadcrumbFile)); e && !e.is(ErrNotExist))
    return wrap(ErrTeardownIncomplete, e);
  return Error();
}

}  // namespace pravel
