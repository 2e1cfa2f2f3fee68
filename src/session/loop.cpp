// The session loop: follows one run from the accepted request to its end.
#include <optional>
#include <vector>

#include "base/timefmt.h"
#include "engine/errors.h"
#include "engine/order.h"
#include "session/controller.h"
#include "session/run.h"

namespace pravel {

void Controller::loop(const RunPtr& r) {
  try {
    loopBody(r);
  } catch (...) {
    recoverTo(r);
  }
}

void Controller::loopBody(const RunPtr& r) {
  // Fetch and unpack RustDesk while the user waits for a technician. Start
  // works whatever became of this, so its result and faults are dropped.
  spawn([r] {
    try {
      (void)r->eng->Prepare(r->ctx);
    } catch (...) {
    }
  });

  const Signal ctxDone = r->ctx.done();
  const Signal exited = r->eng->Exited();
  bool watchExited = true;
  TimePoint pollAt = Clock::now();  // the first poll is due at once
  std::optional<TimePoint> expiryAt;
  TimePoint lastSuccess = Clock::now();
  bool offline = false;
  int failures = 0;
  bool started = false;  // the loop is the only writer of run->started

  auto armPoll = [&] { pollAt = Clock::now() + std::chrono::duration_cast<Duration>(r->poll); };

  for (;;) {
    // One wait over every event and deadline of the run.
    std::vector<Signal> sigs{ctxDone};
    if (watchExited) sigs.push_back(exited);
    TimePoint until = pollAt;
    if (expiryAt && *expiryAt < until) until = *expiryAt;
    int which = waitFirst(sigs, until);
    if (which == 0 || r->ctx.ended()) return;
    if (which == 1) {
      if (started) {
        fail(r, ErrRustDeskExited);
        return;
      }
      watchExited = false;  // a RustDesk that ended before the session: poll at once
    } else if (expiryAt && Clock::now() >= *expiryAt) {
      end(r, "stopped", "local_expiry", endView(*r, "expired"));
      return;
    }

    auto [st, err] = API->Get(r->ctx, r->id, r->token);
    if (r->ctx.ended()) return;

    if (err.is(ErrUnauthorized)) {
      // The token is no longer accepted, so nothing can be reported.
      View v;
      v.Screen = "error";
      v.Code = r->code;
      v.Message = "unauthorized";
      end(r, "", "", std::move(v));
      return;
    }
    if (err) {
      ++failures;
      if (started && (failures >= kMaxFailures || Clock::now() - lastSuccess >= silence(r->poll, timings))) {
        end(r, "stopped", "console_unreachable", errView(*r, "console_unreachable"));
        return;
      }
      if (!offline) refresh(r, true);
      offline = true;
      armPoll();
      continue;
    }
    lastSuccess = Clock::now();

    if (st.terminal() || (st.status == "pending" && started)) {
      terminal(r, st);
      return;
    }

    std::string tech;
    {
      MutexLock l(r->recordMu);
      if (!st.technician.empty()) r->tech = st.technician;
      tech = r->tech;
    }

    if (st.status == "active" && !started) {
      View conn;
      conn.Screen = "connecting";
      conn.Code = r->code;
      conn.Technician = tech;
      showFor(r, std::move(conn));
      if (!st.start) {
        armPoll();
        offline = false;
        failures = 0;
        continue;
      }
      auto [order, perr] = ParseStart(st.start->relay, st.start->key, st.start->password);
      if (perr) {
        fail(r, perr);
        return;
      }
      auto [rdID, serr] = r->eng->Start(r->ctx, order);
      if (r->ctx.ended()) return;
      if (serr) {
        fail(r, serr);
        return;
      }
      WallTime now = wallNow();
      WallTime expires = now + timings.defaultLength;
      if (st.expiresAt && *st.expiresAt > now) expires = *st.expiresAt;
      if (expires > now + timings.maxLength) expires = now + timings.maxLength;
      {
        MutexLock l(r->recordMu);
        r->started = true;
        r->rdID = rdID;
        r->startAt = now;
        r->expires = expires;
      }
      started = true;
      expiryAt = Clock::now() + std::chrono::duration_cast<Duration>(expires - now);
    }

    if (started && !r->reported) {
      Report rep;
      rep.status = "started";
      {
        MutexLock l(r->recordMu);
        rep.rustdeskID = r->rdID;
      }
      // A refused report is sent again after the next successful poll.
      if (!API->Send(r->ctx, r->id, r->token, rep)) r->reported = true;
      if (r->ctx.ended()) return;
    }

    if (st.status == "pending") {
      View w;
      w.Screen = "wait";
      w.Code = r->code;
      w.OfficeOpen = st.officeOpen;
      showFor(r, std::move(w));
    } else {
      refresh(r, false);
    }
    armPoll();
    offline = false;
    failures = 0;
  }
}

void Controller::refresh(const RunPtr& r, bool offline) {
  View live;
  bool started;
  {
    MutexLock l(r->recordMu);
    started = r->started;
    live.Screen = "live";
    live.Code = r->code;
    live.Technician = r->tech;
    live.Offline = offline;
    if (started) {
      live.StartedAt = formatLocalSeconds(r->startAt);
      live.ExpiresAt = formatLocalSeconds(r->expires);
    }
  }
  if (started) {
    showFor(r, std::move(live));
    return;
  }
  // Before RustDesk is up this re-shows "wait" or "connecting" with the mark.
  View v = Current();
  v.Offline = offline;
  showFor(r, std::move(v));
}

void Controller::terminal(const RunPtr& r, const Status& st) {
  bool started;
  {
    MutexLock l(r->recordMu);
    started = r->started;
  }
  if (started) {
    end(r, "stopped", "", endView(*r, st.status == "expired" ? "expired" : "technician_closed"));
    return;
  }
  View v;
  v.Code = r->code;
  if (st.status == "expired" || st.status == "closed") {
    v.Screen = "none";
  } else {
    v.Screen = "error";
    v.Message = "failed";
  }
  end(r, "", "", std::move(v));
}

}  // namespace pravel
