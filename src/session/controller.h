// The session controller: the state machine of one help request at a time,
// from the form to the final screen.
//
// The shell makes it with its `Wiring` (fixed for the controller's life); the
// front end binds its renderer once with `bindRender` and calls Submit,
// Current, Cancel, Stop, Retry; the controller answers only by publishing
// `View`s. Each accepted request becomes a run with one engine and one
// session loop (session/loop.h).
//
// A run belongs to one thread: the request thread that sent its Create goes
// on to run its loop, shows every view of the run and is the only code that
// ends it. The end path stops the engine, reports to the Console, releases
// the run and shows the final view. Cancel, Stop and Shutdown only record why
// the run should end and cancel its context; the run's thread wakes on that,
// ends the run, and they wait for it.
//
// Ownership: a Controller must be owned by a std::shared_ptr (make it with
// std::make_shared). The threads it starts keep it alive until they finish, so
// it may be released while a run or a hung engine Stop is still going.
//
// Threads: every operation may be called from any thread, except that Submit
// must not run concurrently with itself, and that Cancel, Stop and Shutdown
// must not be called from inside the renderer (they wait for the run's
// thread, which may be the one rendering). The controller's mutex is held only
// for short reads and writes, never across a Console call, an engine call or
// the renderer. The full lock order is written beside the mutexes below;
// clang checks it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "base/timings.h"
#include "console/api.h"
#include "console/records.h"
#include "engine/api.h"
#include "session/view.h"

namespace pravel {

class Controller : public std::enable_shared_from_this<Controller> {
 public:
  // What the shell wires in, fixed when the controller is made.
  struct Wiring {
    // The Console client.
    std::shared_ptr<pravel::API> API;
    // Makes a fresh engine for each accepted request. Absent or giving none
    // ends the request as "internal_error".
    std::function<std::shared_ptr<EngineAPI>()> NewEngine;
    // The computer's facts, put into every request.
    pravel::Host Host;
    // Why no request can be filed now, as a message code ("rustdesk_already_running",
    // "rustdesk_agent_running", "foreign_ipc_dir", "proxy_credentials", ...); empty when nothing stands in
    // the way. Absent counts as empty. Asked on the request thread, after
    // "sending" is shown and before anything is filed, never under a lock
    // of the controller; may block (it lists processes).
    std::function<std::string()> Busy;
    // True when this platform can run the engine; absent counts as true.
    std::function<bool()> Supported;
    // Finishes what an earlier run left undone (its clean-up failed and its
    // record is still on disk). An error means it is still not undone: the
    // request is then not filed, since a new run would bury the only record of
    // the user's settings. Called on the request thread before the Console is
    // reached, never while a run is active; may block. Absent: nothing to do.
    std::function<Error()> Leftovers;
    // Standing notice code copied into every view.
    std::string Notice;
    // Every time limit the controller and its loop use.
    Timings timings;
  };

  // Receives every published view.
  using Renderer = std::function<void(const View&)>;

  explicit Controller(Wiring w);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const Wiring wiring;

  // Binds the front end's renderer. The front end chooses it after start-up
  // has made the controller, so it is the one part not in `Wiring`: call this
  // once, before the first operation (a second call throws std::logic_error).
  // Views published before it go nowhere.
  //
  // The renderer is called with the controller's mutex not held, on the
  // thread of the operation that shows the view (Submit, Retry) or on a run's
  // own thread (every view of a run), and must be safe to call from several
  // threads. Cancel, Stop and Shutdown wait for the run's thread, which may
  // be rendering: the renderer must therefore not wait for a thread that is
  // inside one of them; front ends start those with `go` and hand views to
  // their UI thread without waiting.
  void bindRender(Renderer render) EXCLUDES(mu);
  // The bound renderer, empty before bindRender: lets a test push a view to the
  // front end as the controller's threads do.
  Renderer renderer() const EXCLUDES(mu);

  // Asks for help with the form's four texts (the host facts are replaced by
  // `wiring.Host`). Returns at once, having run no tool; the outcome arrives
  // as views: "sending" first, then, when `wiring.Busy` refuses, the "error"
  // view with its code in place of the Create. While a request is
  // being sent it sends nothing and shows "sending" again; while a run is
  // active it sends nothing and asks the run's thread to show the run's
  // current view again (it does so as soon as it is not inside a Console or
  // engine call; a view it shows meanwhile answers too). A front
  // end showing the form out of turn (a Retry made while sending, a page that
  // drew a screen of its own) thereby always gets the screen that explains why
  // nothing new happens.
  // When `wiring.Leftovers` fails the request is not filed and the "error" view
  // "teardown_incomplete" follows.
  void Submit(Request req) EXCLUDES(frontMu, mu);
  // The last published view, or before any the "form" view with the notice.
  View Current() const EXCLUDES(mu);
  // Withdraws the active request or ends the active session ("cancelled"):
  // records the reason, cancels the run's context and returns once the run's
  // thread has ended the run (its final view shown). When the run is already
  // ending, for any reason, it returns once that ending has finished. Does
  // nothing without a run.
  void Cancel() EXCLUDES(frontMu, mu);
  // The same as Cancel with "stopped_by_you".
  void Stop() EXCLUDES(frontMu, mu);
  // Back to the form; does nothing while a run is active. While a request is
  // being sent the form is shown, and that request still shows its outcome.
  void Retry() EXCLUDES(frontMu, mu);
  // Ends the active run ("closed_by_you") and waits at most `timeout` for
  // that ending to finish. While a request is being sent it waits, within the
  // same bound, for the Create to return, and the run it made is then ended
  // at once: a request the Console accepted is withdrawn ("cancelled"), not
  // left open. A request not yet sent is not sent. Returns at once with
  // neither. Safe to call repeatedly and from several threads at once.
  void Shutdown(Dur timeout) EXCLUDES(frontMu, mu);

  // Runs `op` on a new thread that the controller tracks (for front ends that
  // must not block on Cancel or Stop). A fault in `op` is dropped.
  void go(std::function<void()> op) EXCLUDES(threadsMu);
  // Waits until no thread started by the controller runs, or `within` passed;
  // true when none runs. For tests and orderly exits.
  [[nodiscard]] bool waitIdle(Dur within) EXCLUDES(threadsMu);

 private:
  struct Run;
  using RunPtr = std::shared_ptr<Run>;
  class Loop;

  // Views. Every new view starts as `screen` (or `runScreen`, which adds the
  // run's code). `show` takes mu for the record of the view and lets it go
  // before the renderer runs.
  static View screen(std::string name, std::string message = "");
  static View runScreen(const Run& r, std::string name, std::string message = "");
  void show(View v) EXCLUDES(mu);
  // Shows `v` unless the run has ended. On the run's thread only, which is
  // what keeps every view of a run in order and none after its final one.
  void showFor(const RunPtr& r, View v) EXCLUDES(mu);
  // These take the run's record lock.
  View endView(const Run& r, const std::string& message) const;
  View errView(const Run& r, const std::string& message) const;
  std::string exitStatus(const Run& r) const;
  // True once RustDesk runs for `r` (its phase is Live).
  bool isLive(const Run& r) const;

  // Runs and endings.
  RunPtr active() const EXCLUDES(mu);
  // The request thread: Leftovers, Create, then the run's loop.
  void requestThread(Request req) EXCLUDES(frontMu, mu);
  // The request thread's outcome is known: no request is in flight any more.
  void doneSending() REQUIRES(frontMu);
  // Cancel, Stop and Shutdown: asks the run's thread to end `r` with the
  // "end" view `message` (the first ask wins) by cancelling its context.
  static void ask(Run& r, const char* message);
  // Cancel and Stop: asks, then waits until the run has ended.
  void askAndWait(const char* message) EXCLUDES(frontMu, mu);

  // The end path, on the run's thread only. Runs once per run; a second call
  // does nothing. `endAsked` ends the run as it was asked, reporting
  // `exitStatus`.
  void endAsked(const RunPtr& r) EXCLUDES(frontMu, mu);
  void end(const RunPtr& r, std::string status, std::string detail, View view) EXCLUDES(frontMu, mu);
  void fail(const RunPtr& r, const Error& err) EXCLUDES(frontMu, mu);
  // Called from a catch block: turns the fault in flight into an ending (of
  // `r` when given, on its thread; then not under frontMu, which the end
  // path takes) or, without a run, into the "error" view.
  void recoverTo(const RunPtr& r) EXCLUDES(mu);

  // The session loop of `r` (session/loop.h), on the run's thread; ends the
  // run whichever way the loop leaves.
  void loop(const RunPtr& r) EXCLUDES(frontMu, mu);

  // Starts a tracked thread running `fn`; faults must be handled by `fn`.
  void spawn(std::function<void()> fn) EXCLUDES(threadsMu);

  // Lock order, outermost first (clang checks the order with
  // -Wthread-safety-beta, and each guarded field with -Wthread-safety):
  //
  //   1. frontMu: orders the views of the front's own steps with the run's
  //      start and end: Submit (whole call), Retry, the request thread's
  //      outcome (the form or error view, or the moment the run becomes
  //      active), and a run's release with its final view. Held only briefly,
  //      since Submit holds it on the front end's input thread. Under it:
  //      Supported and Render. Never under it: Busy, Create, Leftovers, any
  //      other Console call, any engine call. Shutdown waits on `sendingCv`
  //      with it.
  //   2. mu: short reads and writes of `view` and `cur`. Nothing is called
  //      under it: no Render, no Console or engine call, no front-end hook.
  //   3. a run's record lock (Run::recordMu): short reads and writes of what
  //      the loop learns (technician, RustDesk's ID, times) and of what the
  //      run is asked (its end, a view again). Nothing is taken or called
  //      under it but the firing of the run's own signals, whose waiters are
  //      the run's thread.
  //
  // threadsMu stands apart: it guards the thread count only, and nothing else
  // is taken under it.
  Mutex frontMu ACQUIRED_BEFORE(mu);
  bool sending GUARDED_BY(frontMu) = false;     // a request is in flight
  bool closeAsked GUARDED_BY(frontMu) = false;  // Shutdown came while it was
  CondVar sendingCv;                            // notified when `sending` falls

  mutable Mutex mu;
  View view GUARDED_BY(mu);
  RunPtr cur GUARDED_BY(mu);
  Renderer render GUARDED_BY(mu);  // copied out before it is called
  bool renderBound GUARDED_BY(mu) = false;

  Mutex threadsMu;
  CondVar threadsCv;  // notified when `threads` falls
  int threads GUARDED_BY(threadsMu) = 0;
};

}  // namespace pravel
