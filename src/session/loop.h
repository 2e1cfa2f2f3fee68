// The session loop: follows one run from the accepted request to its end.
// Private to the controller.
//
// A run's phase (`Run::Phase`) moves Waiting -> Connecting -> Live, and from
// Connecting back to Waiting when the Console says "pending" again. The loop
// waits for the first of its event sources and hands it to that source's
// handler:
//
//   source                      handler          what it does
//   the run's context ends      (none)           leaves: Cancel, Stop or
//                                                Shutdown asked for the end,
//                                                which the caller of `run` makes
//   Submit asks for a view      onReshow         shows the current view again
//   RustDesk's exit             onRustDeskExit   Live: ends "rustdesk_exited";
//                                                before: polls at once
//   the local expiry            onExpiry         ends "local_expiry"
//   the poll timer              poll             asks the Console, then:
//     an answer                   onAnswer       follows the phase, shows it
//     a 401                       onTokenRefused ends "unauthorized"
//     any other failure           onPollFailure  offline mark, or ends a Live
//                                                run the Console left silent
//   an "active" answer with a   onStartBlock     starts RustDesk: Live
//   start block, before Live
//
// Each handler answers whether the loop waits for the next event or is over
// (the run ended, or its context did). Handlers show views only through
// `showFor`, so none follows the run's final view.
//
// Threads: a Loop lives on its run's thread, the only one that shows the
// run's views and ends it. It reads the phase and writes the run's fields
// under the run's record lock (Run::recordMu), and calls the Console and the
// engine without it.
#pragma once

#include <optional>

#include "base/signal.h"
#include "console/records.h"
#include "session/controller.h"
#include "session/run.h"

namespace pravel {

class Controller::Loop {
 public:
  Loop(Controller& ctl, RunPtr r);

  // Shows "wait", starts the engine's Prepare in the background, then handles
  // events until the run is over: ended by a handler, or asked to end (its
  // context ended; the caller then ends it). A fault propagates (the caller
  // turns it into an ending).
  void run();

 private:
  enum class Event { Ended, Reshow, RustDeskExit, Expiry, PollDue };
  enum class Next { Wait, Over };

  // Waits for the first event of the run.
  Event nextEvent();

  // The handlers.
  Next onReshow();
  Next onRustDeskExit();
  Next onExpiry();
  Next poll();
  Next onAnswer(const Status& st);
  Next onTokenRefused();
  Next onPollFailure();
  Next onStartBlock(const Status& st);

  // Records that RustDesk came up with `rdID`: Live, its start and expiry
  // (from the answer's "expires_at" within the session's bounds).
  void enterLive(const Status& st, const std::string& rdID);
  // Ends the run for a final status (or "pending" once Live).
  Next terminal(const Status& st);
  // Sends the "started" report until one is accepted.
  Next reportStarted();
  // Shows "live", or before Live the current view, with the offline mark.
  void refresh(bool mark);
  // A poll was answered: the next one is due one interval from now.
  Next answered();

  Run::Phase phase() const;

  Controller& ctl;
  const RunPtr r;
  const Signal ctxDone;
  const Signal exited;

  bool watchExit = true;                // until RustDesk's exit is seen once before Live
  TimePoint pollAt;                     // the next poll
  std::optional<TimePoint> expiryAt;    // the local expiry, once Live
  TimePoint lastAnswer;                 // the last successful poll
  bool offline = false;                 // the offline mark is shown
  int failures = 0;                     // failed polls in a row
  bool reported = false;                // the Console accepted "started"
};

}  // namespace pravel
