#include "session/controller.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include "base/timefmt.h"
#include "session/codes.h"
#include "session/run.h"

namespace pravel {

Controller::Controller(Wiring w) : wiring(std::move(w)) {}
Controller::~Controller() = default;

void Controller::bindRender(Renderer fn) {
  MutexLock l(mu);
  if (renderBound) throw std::logic_error("controller: the renderer is bound once");
  render = std::move(fn);
  renderBound = true;
}

Controller::Renderer Controller::renderer() const {
  MutexLock l(mu);
  return render;
}

// ---- views ----

View Controller::screen(std::string name, std::string message) {
  View v;
  v.Screen = std::move(name);
  v.Message = std::move(message);
  return v;
}

View Controller::runScreen(const Run& r, std::string name, std::string message) {
  View v = screen(std::move(name), std::move(message));
  v.Code = r.code;
  return v;
}

void Controller::show(View v) {
  v.Notice = wiring.Notice;
  Renderer to;
  {
    MutexLock l(mu);
    view = v;
    to = render;
  }
  if (to) to(v);
}

void Controller::showFor(const RunPtr& r, View v) {
  if (r->ended) return;
  show(std::move(v));
}

View Controller::Current() const {
  MutexLock l(mu);
  if (view.Screen.empty()) {
    View v = screen("form");
    v.Notice = wiring.Notice;
    return v;
  }
  return view;
}

View Controller::endView(const Run& r, const std::string& message) const {
  View v = runScreen(r, "end", message);
  MutexLock l(r.recordMu);
  if (r.phase == Run::Phase::Live) {
    v.Technician = r.tech;
    v.StartedAt = formatLocalSeconds(r.startAt);
    v.EndedAt = formatLocalSeconds(wallNow());
  }
  return v;
}

View Controller::errView(const Run& r, const std::string& message) const {
  View v = endView(r, message);
  v.Screen = "error";
  return v;
}

std::string Controller::exitStatus(const Run& r) const { return isLive(r) ? "stopped" : "cancelled"; }

bool Controller::isLive(const Run& r) const {
  MutexLock l(r.recordMu);
  return r.phase == Run::Phase::Live;
}

// ---- operations ----

Controller::RunPtr Controller::active() const {
  MutexLock l(mu);
  return cur;
}

void Controller::Submit(Request req) {
  // Held for the whole call: the request thread's first outcome, Retry and a
  // run's final view are ordered with it, so a view shown here is never shown
  // after the one that replaces it.
  MutexLock front(frontMu);
  if (RunPtr r = active()) {
    // The run's own thread shows it, so that it cannot land after a newer
    // view of the run, or after its final one.
    MutexLock l(r->recordMu);
    r->reshow.fire();
    return;
  }
  // `sending` also covers a Retry made while the Create is in flight: a second
  // request then would give two runs, one of them out of reach of Cancel.
  if (sending) {
    show(screen("sending"));
    return;
  }
  if (wiring.Supported && !wiring.Supported()) {
    show(screen("error", "unsupported_platform"));
    return;
  }
  req.host = wiring.Host;
  sending = true;
  show(screen("sending"));
  try {
    spawn([this, req = std::move(req)]() mutable { requestThread(std::move(req)); });
  } catch (...) {
    doneSending();
    recoverTo(nullptr);
  }
}

void Controller::doneSending() {
  sending = false;
  closeAsked = false;
  sendingCv.notifyAll();
}

void Controller::requestThread(Request req) {
  RunPtr r;
  try {
    // Asked here, not under the front guard on the front end's thread: the
    // listing runs tools and may take its whole limit.
    if (std::string refusal = wiring.Busy ? wiring.Busy() : ""; !refusal.empty()) {
      MutexLock front(frontMu);
      doneSending();
      show(screen("error", refusal));
      return;
    }
    // An earlier run whose clean-up is unfinished comes first: nothing is sent
    // to the Console while the user's settings still wait to be put back.
    if (wiring.Leftovers && wiring.Leftovers()) {
      MutexLock front(frontMu);
      doneSending();
      show(screen("error", "teardown_incomplete"));
      return;
    }
    {
      // Closing before the request went out: there is nothing to withdraw.
      MutexLock front(frontMu);
      if (closeAsked) {
        doneSending();
        return;
      }
    }
    auto [cctx, ccancel] = Context::withTimeout(Context::background(), wiring.timings.createTimeout);
    auto [created, err] = wiring.API->Create(cctx, req);
    ccancel();
    if (err) {
      MutexLock front(frontMu);
      doneSending();
      if (const ValidationFields* vf = validationFields(err)) {
        View v = screen("form", "invalid");
        for (const auto& [name, msgs] : vf->fields) v.Fields.push_back(name);
        show(std::move(v));
      } else {
        show(screen("error", code(err)));
      }
      return;
    }

    std::shared_ptr<EngineAPI> eng = wiring.NewEngine ? wiring.NewEngine() : nullptr;
    if (!eng) throw std::runtime_error("no engine");
    auto run = std::make_shared<Run>(Context::withCancel(Context::background()));
    run->id = created.sessionID;
    run->token = created.token;
    run->code = created.code;
    run->poll = clamp(created.pollEvery, wiring.timings);
    run->eng = std::move(eng);
    r = run;
    // From here Submit, Retry, Cancel, Stop and Shutdown see the run.
    MutexLock front(frontMu);
    {
      MutexLock l(mu);
      cur = r;
    }
    // A Shutdown waiting for this request: the Console accepted it, so it is
    // withdrawn now, by the loop below, before anything else.
    if (closeAsked) ask(*r, "closed_by_you");
    doneSending();
  } catch (...) {
    {
      MutexLock front(frontMu);
      doneSending();
      if (!r) {
        recoverTo(nullptr);
        return;
      }
    }
    // Once the run exists, a fault must end it: otherwise it would stay active
    // with no loop, and the controller would refuse every later request.
    recoverTo(r);
    return;
  }
  loop(r);
}

void Controller::ask(Run& r, const char* message) {
  {
    MutexLock l(r.recordMu);
    if (r.asked.empty()) r.asked = message;
  }
  r.cancel();
}

void Controller::askAndWait(const char* message) {
  RunPtr r = active();
  if (!r) return;
  ask(*r, message);
  r->done.wait();
}

void Controller::Cancel() { askAndWait("cancelled"); }

void Controller::Stop() { askAndWait("stopped_by_you"); }

void Controller::Retry() {
  MutexLock front(frontMu);
  if (active()) return;
  show(screen("form"));
}

void Controller::Shutdown(Dur timeout) {
  const TimePoint deadline = Clock::now() + std::chrono::duration_cast<Duration>(timeout);
  RunPtr r;
  {
    MutexLock front(frontMu);
    if (sending) {
      // The request thread ends the run its Create makes (see requestThread).
      closeAsked = true;
      while (sending) {
        if (!sendingCv.waitUntil(frontMu, deadline)) break;
      }
    }
    r = active();
  }
  if (!r) return;
  ask(*r, "closed_by_you");
  r->done.wait(deadline);
}

// ---- the end path ----

void Controller::endAsked(const RunPtr& r) {
  std::string message;
  {
    MutexLock l(r->recordMu);
    message = r->asked;
  }
  // The loop leaves without an ending of its own only when one was asked.
  if (message.empty()) throw std::logic_error("session loop left with no ending");
  end(r, exitStatus(*r), "", endView(*r, message));
}

void Controller::end(const RunPtr& r, std::string status, std::string detail, View v) {
  if (r->ended) return;
  r->ended = true;
  const TimePoint endStart = Clock::now();
  struct FireDone {
    Signal s;
    ~FireDone() { s.fire(); }
  } fireDone{r->done};

  r->cancel();

  Error stopErr;
  try {
    stopErr = r->eng->Stop();
  } catch (...) {
    // A fault inside the engine's clean-up leaves it unknown what was removed.
    stopErr = Error::make("engine stop: unexpected fault");
  }
  if (stopErr) {
    status = "failed";
    detail = "teardown_incomplete";
    v = errView(*r, "teardown_incomplete");
  }

  if (!status.empty()) {
    Report rep;
    rep.status = status;
    rep.detail = detail;
    {
      MutexLock l(r->recordMu);
      rep.rustdeskID = r->rdID;
    }
    // Within Shutdown's bound even after a slow stop (killPass, a listing,
    // the restore), with time for one exchange.
    const Dur reportTime = finalReportTime(wiring.timings, Clock::now() - endStart);
    auto [sctx, scancel] = Context::withTimeout(Context::background(), reportTime);
    try {
      (void)wiring.API->Send(sctx, r->id, r->token, rep);  // best effort
    } catch (...) {
    }
    scancel();
  }

  // Released and shown in one step under frontMu: a Submit or Retry sees
  // either the run or its final view, never a gap between them.
  MutexLock front(frontMu);
  {
    MutexLock l(mu);
    if (cur == r) cur.reset();
  }
  show(std::move(v));
}

void Controller::fail(const RunPtr& r, const Error& err) {
  std::string c = code(err);
  end(r, "failed", c, runScreen(*r, "error", c));
}

void Controller::recoverTo(const RunPtr& r) {
  if (!std::current_exception()) return;
  try {
    if (r) {
      fail(r, ErrInternal);
    } else {
      show(screen("error", ErrInternal.text()));
    }
  } catch (...) {
    // A second fault while ending: the end path has already done what it
    // could; nothing may escape a thread's top.
  }
}

// ---- threads ----

void Controller::spawn(std::function<void()> fn) {
  auto self = shared_from_this();
  {
    MutexLock l(threadsMu);
    ++threads;
  }
  try {
    std::thread([self, fn = std::move(fn)]() mutable {
      try {
        fn();
      } catch (...) {
        // Every body guards itself; this only keeps a stray fault from
        // ending the process.
      }
      fn = nullptr;  // drop captured runs before the count says idle
      MutexLock l(self->threadsMu);
      --self->threads;
      self->threadsCv.notifyAll();
    }).detach();
  } catch (...) {
    MutexLock l(threadsMu);
    --threads;
    threadsCv.notifyAll();
    throw;
  }
}

void Controller::go(std::function<void()> op) {
  spawn([op = std::move(op)] {
    try {
      op();
    } catch (...) {
    }
  });
}

bool Controller::waitIdle(Dur within) {
  const TimePoint deadline = Clock::now() + std::chrono::duration_cast<Duration>(within);
  MutexLock l(threadsMu);
  while (threads != 0) {
    if (!threadsCv.waitUntil(threadsMu, deadline)) break;
  }
  return threads == 0;
}

}  // namespace pravel
