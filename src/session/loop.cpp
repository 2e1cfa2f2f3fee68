#include "session/loop.h"

#include <vector>

#include "base/timefmt.h"
#include "engine/errors.h"
#include "engine/order.h"

namespace pravel {

void Controller::loop(const RunPtr& r) {
  try {
    Loop(*this, r).run();
    // Left because the run was asked to end (its context ended), unless a
    // handler ended it already.
    if (!r->ended) endAsked(r);
  } catch (...) {
    recoverTo(r);
  }
}

Controller::Loop::Loop(Controller& c, RunPtr run)
    : ctl(c),
      r(std::move(run)),
      ctxDone(r->ctx.done()),
      exited(r->eng->Exited()),
      pollAt(Clock::now()),  // the first poll is due at once
      lastAnswer(Clock::now()) {}

void Controller::Loop::run() {
  // Asked to end before it began (the program closing while the request was
  // being sent): nothing to show or fetch.
  if (r->ctx.ended()) return;
  View wait = runScreen(*r, "wait");
  wait.OfficeOpen = true;
  ctl.showFor(r, std::move(wait));

  // Fetch and unpack RustDesk while the user waits for a technician. Start
  // works whatever became of this, so its result and faults are dropped.
  ctl.spawn([r = r] {
    try {
      (void)r->eng->Prepare(r->ctx);
    } catch (...) {
    }
  });

  for (;;) {
    Next next = Next::Over;
    switch (nextEvent()) {
      case Event::Ended: return;
      case Event::Reshow: next = onReshow(); break;
      case Event::RustDeskExit: next = onRustDeskExit(); break;
      case Event::Expiry: next = onExpiry(); break;
      case Event::PollDue: next = poll(); break;
    }
    if (next == Next::Over) return;
  }
}

Controller::Loop::Event Controller::Loop::nextEvent() {
  Signal reshow;
  {
    MutexLock l(r->recordMu);
    reshow = r->reshow;
  }
  std::vector<Signal> sigs{ctxDone, reshow};
  if (watchExit) sigs.push_back(exited);
  TimePoint until = pollAt;
  if (expiryAt && *expiryAt < until) until = *expiryAt;
  int which = waitFirst(sigs, until);
  if (which == 0 || r->ctx.ended()) return Event::Ended;
  if (which == 1) return Event::Reshow;
  if (which == 2) return Event::RustDeskExit;
  if (expiryAt && Clock::now() >= *expiryAt) return Event::Expiry;
  return Event::PollDue;
}

Controller::Run::Phase Controller::Loop::phase() const {
  MutexLock l(r->recordMu);
  return r->phase;
}

// ---- the handlers ----

Controller::Loop::Next Controller::Loop::onRustDeskExit() {
  if (phase() == Run::Phase::Live) {
    ctl.fail(r, ErrRustDeskExited);
    return Next::Over;
  }
  // A RustDesk that ended before the session (an earlier try of Start): not
  // watched again, and the Console is asked at once.
  watchExit = false;
  return poll();
}

Controller::Loop::Next Controller::Loop::onReshow() {
  {
    MutexLock l(r->recordMu);
    r->reshow = Signal();
  }
  // The last view published is this run's: only this thread shows views
  // while the run is active.
  ctl.showFor(r, ctl.Current());
  return Next::Wait;
}

Controller::Loop::Next Controller::Loop::onExpiry() {
  ctl.end(r, "stopped", "local_expiry", ctl.endView(*r, "expired"));
  return Next::Over;
}

Controller::Loop::Next Controller::Loop::poll() {
  auto [st, err] = ctl.wiring.API->Get(r->ctx, r->id, r->token);
  if (r->ctx.ended()) return Next::Over;
  if (err.is(ErrUnauthorized)) return onTokenRefused();
  if (err) return onPollFailure();
  return onAnswer(st);
}

Controller::Loop::Next Controller::Loop::onTokenRefused() {
  // The token is no longer accepted, so nothing can be reported.
  ctl.end(r, "", "", runScreen(*r, "error", "unauthorized"));
  return Next::Over;
}

Controller::Loop::Next Controller::Loop::onPollFailure() {
  ++failures;
  if (phase() == Run::Phase::Live &&
      (failures >= kMaxFailures || Clock::now() - lastAnswer >= silence(r->poll, ctl.wiring.timings))) {
    ctl.end(r, "stopped", "console_unreachable", ctl.errView(*r, "console_unreachable"));
    return Next::Over;
  }
  if (!offline) refresh(true);
  offline = true;
  pollAt = Clock::now() + std::chrono::duration_cast<Duration>(r->poll);
  return Next::Wait;
}

Controller::Loop::Next Controller::Loop::onAnswer(const Status& st) {
  lastAnswer = Clock::now();
  const bool live = phase() == Run::Phase::Live;
  if (st.terminal() || (st.status == "pending" && live)) return terminal(st);

  const bool connecting = st.status == "active" && !live;
  std::string tech;
  {
    MutexLock l(r->recordMu);
    if (!st.technician.empty()) r->tech = st.technician;
    tech = r->tech;
    if (!live) r->phase = connecting ? Run::Phase::Connecting : Run::Phase::Waiting;
  }

  if (connecting) {
    View v = runScreen(*r, "connecting");
    v.Technician = tech;
    ctl.showFor(r, std::move(v));
    if (!st.start) return answered();
    if (onStartBlock(st) == Next::Over) return Next::Over;
  }

  if (!reported && phase() == Run::Phase::Live && reportStarted() == Next::Over) return Next::Over;

  if (st.status == "pending") {
    View v = runScreen(*r, "wait");
    v.OfficeOpen = st.officeOpen;
    ctl.showFor(r, std::move(v));
  } else {
    refresh(false);
  }
  return answered();
}

Controller::Loop::Next Controller::Loop::onStartBlock(const Status& st) {
  auto [order, perr] = ParseStart(st.start->relay, st.start->key, st.start->password);
  if (perr) {
    ctl.fail(r, perr);
    return Next::Over;
  }
  auto [rdID, serr] = r->eng->Start(r->ctx, order);
  // A Start that succeeded is recorded even when the run was asked to end at
  // the same moment: RustDesk came up, so the ending reports "stopped" with
  // its ID, and the final view keeps the session's facts.
  if (!serr) enterLive(st, rdID);
  if (r->ctx.ended()) return Next::Over;
  if (serr) {
    ctl.fail(r, serr);
    return Next::Over;
  }
  return Next::Wait;
}

void Controller::Loop::enterLive(const Status& st, const std::string& rdID) {
  const Timings& t = ctl.wiring.timings;
  WallTime now = wallNow();
  WallTime expires = now + t.defaultLength;
  if (st.expiresAt && *st.expiresAt > now) expires = *st.expiresAt;
  if (expires > now + t.maxLength) expires = now + t.maxLength;
  {
    MutexLock l(r->recordMu);
    r->phase = Run::Phase::Live;
    r->rdID = rdID;
    r->startAt = now;
    r->expires = expires;
  }
  expiryAt = Clock::now() + std::chrono::duration_cast<Duration>(expires - now);
}

// ---- what the handlers share ----

Controller::Loop::Next Controller::Loop::terminal(const Status& st) {
  if (phase() == Run::Phase::Live) {
    ctl.end(r, "stopped", "", ctl.endView(*r, st.status == "expired" ? "expired" : "technician_closed"));
    return Next::Over;
  }
  // Before RustDesk came up nothing is reported.
  if (st.status == "expired" || st.status == "closed") {
    ctl.end(r, "", "", runScreen(*r, "none"));
  } else {
    ctl.end(r, "", "", runScreen(*r, "error", "failed"));
  }
  return Next::Over;
}

Controller::Loop::Next Controller::Loop::reportStarted() {
  Report rep;
  rep.status = "started";
  {
    MutexLock l(r->recordMu);
    rep.rustdeskID = r->rdID;
  }
  // A refused report is sent again after the next successful poll.
  if (!ctl.wiring.API->Send(r->ctx, r->id, r->token, rep)) reported = true;
  return r->ctx.ended() ? Next::Over : Next::Wait;
}

void Controller::Loop::refresh(bool mark) {
  View live = runScreen(*r, "live");
  bool started;
  {
    MutexLock l(r->recordMu);
    started = r->phase == Run::Phase::Live;
    live.Technician = r->tech;
    live.Offline = mark;
    if (started) {
      live.StartedAt = formatLocalSeconds(r->startAt);
      live.ExpiresAt = formatLocalSeconds(r->expires);
    }
  }
  if (started) {
    ctl.showFor(r, std::move(live));
    return;
  }
  // Before RustDesk is up this re-shows "wait" or "connecting" with the mark.
  View v = ctl.Current();
  v.Offline = mark;
  ctl.showFor(r, std::move(v));
}

Controller::Loop::Next Controller::Loop::answered() {
  pollAt = Clock::now() + std::chrono::duration_cast<Duration>(r->poll);
  offline = false;
  failures = 0;
  return Next::Wait;
}

}  // namespace pravel
