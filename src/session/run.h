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
  // only writer; Live is final (an ending is the end path's, `ended` below).
  enum class Phase {
    Waiting,     // no technician yet: "wait"
    Connecting,  // the Console says "active", RustDesk not up yet: "connecting"
    Live,        // RustDesk runs: "live"
  };

  explicit Run(std::pair<Context, CancelFn> c) : ctx(std::move(c.first)), cancel(std::move(c.second)) {}

  // The run's lifetime; cancelled by an ask, and first thing in the end path.
  Context ctx;
  CancelFn cancel;

  // Fixed at creation.
  std::string id;
  std::string token;  // secret: never shown or logged
  std::string code;
  Dur poll{0};
  std::shared_ptr<EngineAPI> eng;
  Signal done;  // fired when the end path has finished (final view shown)

  // The run's thread only (the request thread, then the loop): set by the
  // end path, which therefore runs once.
  bool ended = false;

  // The run's record: written by the loop, read only on the run's thread (the
  // loop and the end path); under the lock that other threads' asks take.
  mutable Mutex recordMu ACQUIRED_AFTER(Controller::mu);
  Phase phase GUARDED_BY(recordMu) = Phase::Waiting;
  std::string rdID GUARDED_BY(recordMu);     // set on entering Live
  WallTime startAt GUARDED_BY(recordMu){};   // set on entering Live
  std::string tech GUARDED_BY(recordMu);
  WallTime expires GUARDED_BY(recordMu){};   // set on entering Live

  // What other threads ask of the run's thread, under the same lock.
  // Why the run is to end: the "end" view's message, empty until Cancel,
  // Stop or Shutdown asks (the first ask wins; the context is then cancelled).
  std::string asked GUARDED_BY(recordMu);
  // Fired when Submit asks for the current view again; the run's thread
  // takes it and puts a fresh one in its place.
  Signal reshow GUARDED_BY(recordMu);
};

}  // namespace pravel
