// One accepted request, from Create to its end. Private to the controller.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/mutex.h"
#include "base/signal.h"
#include "base/timefmt.h"
#include "session/controller.h"

namespace pravel {

struct Controller::Run {
  // Where the run stands, as the session loop last found it. The loop is its
  // only writer; Live is final (an ending is the end guard's, below).
  enum class Phase {
    Waiting,     // no technician yet: "wait"
    Connecting,  // the Console says "active", RustDesk not up yet: "connecting"
    Live,        // RustDesk runs: "live"
  };

  explicit Run(std::pair<Context, CancelFn> c) : ctx(std::move(c.first)), cancel(std::move(c.second)) {}

  // The run's lifetime; cancelled first thing in the end path.
  Context ctx;
  CancelFn cancel;

  // Fixed at creation.
  std::string id;
  std::string token;  // secret: never shown or logged
  std::string code;
  Dur poll{0};
  std::shared_ptr<EngineAPI> eng;
  Signal done;  // fired when the end path has finished

  // The run-once guard of the end path: held for the whole body, so that a
  // concurrent ender waits for the first one to finish. Its place in the lock
  // order is written in controller.h.
  Mutex once ACQUIRED_AFTER(Controller::frontMu) ACQUIRED_BEFORE(Controller::mu);
  bool ended GUARDED_BY(once) = false;

  // The run's record: written by the loop only, read by any thread.
  mutable Mutex recordMu ACQUIRED_AFTER(once, Controller::mu);
  Phase phase GUARDED_BY(recordMu) = Phase::Waiting;
  std::string rdID GUARDED_BY(recordMu);     // set on entering Live
  WallTime startAt GUARDED_BY(recordMu){};   // set on entering Live
  std::string tech GUARDED_BY(recordMu);
  WallTime expires GUARDED_BY(recordMu){};   // set on entering Live
};

}  // namespace pravel
