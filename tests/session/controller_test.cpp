// The controller's operations: Submit and the request thread, Current, Retry,
// Cancel, Stop, Shutdown and the single end path.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "console/records.h"
#include "session/fakes.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::Rig;

Error validation(std::map<std::string, std::vector<std::string>> fields) {
  return Error::withPayload("validation", ErrValidation, ValidationFields{std::move(fields)});
}

// The Create waits for its gate, not for its limit.
void createWaitsForItsGate(Controller::Wiring& w) { w.timings.createTimeout = Timings().createTimeout; }

// Submits a request that the Console holds until `gate` fires.
void sendHeld(Rig& rig, const Signal& gate) {
  rig.api->createGate = gate;
  rig.submit();
  ASSERT_TRUE(rig.api->waitCreates(1));
}

TEST(Submit, RefusedOrFailedRequests) {
  struct Case {
    const char* name;
    bool unsupported;
    const char* busy;
    Error createErr;
    bool createFault;
    bool noEngine;
    std::vector<std::string> screens;
    size_t creates;
  } cases[] = {
      {"platform unsupported", true, "", {}, false, false, {"error:unsupported_platform"}, 0},
      {"another RustDesk runs", false, "rustdesk_already_running", {}, false, false,
       {"sending", "error:rustdesk_already_running"}, 0},
      {"another user holds the IPC directory", false, "foreign_ipc_dir", {}, false, false,
       {"sending", "error:foreign_ipc_dir"}, 0},
      {"Console cannot be reached", false, "", Error::make("dial: refused"), false, false,
       {"sending", "error:network"}, 1},
      {"queue full (503)", false, "", ErrQueueFull, false, false, {"sending", "error:queue_full"}, 1},
      {"already open (429)", false, "", ErrRequestAlreadyOpen, false, false, {"sending", "error:already_open"}, 1},
      {"rate limited (429)", false, "", ErrRateLimited, false, false, {"sending", "error:rate_limited"}, 1},
      {"server error", false, "", wrap(ErrServer, "http 500"), false, false, {"sending", "error:server_error"}, 1},
      {"fault in the request thread", false, "", {}, true, false, {"sending", "error:internal_error"}, 1},
      {"no engine to run the request", false, "", {}, false, true, {"sending", "error:internal_error"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.unsupported = c.unsupported;
    rig.busy = c.busy;
    rig.noEngine = c.noEngine;
    rig.api->createErr = c.createErr;
    rig.api->createFault = c.createFault;
    rig.submit();
    ASSERT_TRUE(rig.views.waitFinal());
    ASSERT_TRUE(rig.c->waitIdle(5s));
    EXPECT_EQ(rig.views.screens(), c.screens);
    EXPECT_EQ(rig.api->requests().size(), c.creates);
    EXPECT_EQ(rig.busyCalls.load(), c.unsupported ? 0 : 1) << "Busy is not asked on an unsupported platform";
    EXPECT_TRUE(rig.api->reports().empty());
    // Nothing is left active: the next request is taken.
    rig.unsupported = false;
    rig.busy = "";
    rig.noEngine = false;
    rig.api->createErr = Error();
    rig.api->createFault = false;
    rig.submit();
    EXPECT_TRUE(rig.views.waitScreen("wait"));
    rig.c->Cancel();
  }
}

// The busy check lists processes and may take its whole limit: it runs on the
// request thread, so Submit returns at once, and its refusal replaces
// "sending". Nothing is filed.
TEST(Submit, ReturnsAtOnceWhileTheBusyCheckHangs) {
  Signal listed;
  Rig rig({.wire = [listed](Controller::Wiring& w) {
    w.Busy = [listed] {
      listed.wait();
      return std::string("rustdesk_already_running");
    };
  }});
  const TimePoint before = Clock::now();
  rig.submit();
  EXPECT_LT(Clock::now() - before, 500ms) << "Submit waited for the listing";
  EXPECT_TRUE(rig.views.waitScreen("sending"));
  rig.submit();  // a second press while it checks: "sending" again, at once
  EXPECT_LT(Clock::now() - before, 1s);
  listed.fire();
  ASSERT_TRUE(rig.views.waitFinal());
  ASSERT_TRUE(rig.c->waitIdle(5s));
  EXPECT_EQ(rig.views.screens(), (std::vector<std::string>{"sending", "sending", "error:rustdesk_already_running"}));
  EXPECT_TRUE(rig.api->requests().empty());
}

TEST(Submit, RejectedFieldsComeBackOnTheForm) {
  Rig rig({.wire = [](Controller::Wiring& w) { w.Notice = "wayland"; }});
  rig.api->createErr = validation({{"contact", {"non valido"}}, {"name", {}}});
  rig.submit();
  auto form = rig.views.waitScreen("form");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Message, "invalid");
  std::vector<std::string> fields = form->Fields;
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::string>{"contact", "name"}));
  EXPECT_EQ(form->Notice, "wayland");
  EXPECT_EQ(form->Code, "");
}

TEST(Submit, HostFactsAndCreateLimit) {
  Rig rig;
  Request r = Rig::form();
  r.host = Host{"forged", "forged", "forged", "forged"};
  TimePoint before = Clock::now();
  rig.c->Submit(r);
  ASSERT_TRUE(rig.api->waitCreates(1));
  auto seen = rig.api->requests()[0];
  EXPECT_EQ(seen.host.hostname, "mac-mini");
  EXPECT_EQ(seen.host.os, "macOS 14.5");
  EXPECT_EQ(seen.host.appVersion, "0.1.1");
  EXPECT_EQ(seen.name, "Mario Rossi");
  EXPECT_EQ(seen.problem, "stampante");
  auto dl = rig.api->createDeadline();
  ASSERT_TRUE(dl);
  EXPECT_GE(*dl, before + rig.c->wiring.timings.createTimeout);
  EXPECT_LE(*dl, Clock::now() + rig.c->wiring.timings.createTimeout);
  ASSERT_TRUE(rig.views.waitScreen("wait"));
  rig.c->Cancel();
}

// An earlier run whose clean-up failed is finished before anything is sent:
// while it cannot be, no request is filed (a new run would bury its record)
// and the user sees why; once it can, the request goes ahead.
TEST(Submit, AnUnfinishedEarlierRunComesFirst) {
  std::atomic<int> tries{0};
  std::atomic<bool> stillThere{true};
  Rig rig({.wire = [&](Controller::Wiring& w) {
    w.Leftovers = [&] {
      tries++;
      return stillThere ? Error::make("ripristino di /home/u/.config/rustdesk: EIO") : Error();
    };
  }});
  rig.submit();
  ASSERT_TRUE(rig.views.waitFinal());
  ASSERT_TRUE(rig.c->waitIdle(5s));
  EXPECT_EQ(rig.views.screens(), (std::vector<std::string>{"sending", "error:teardown_incomplete"}));
  EXPECT_TRUE(rig.api->requests().empty()) << "nothing reaches the Console";
  EXPECT_TRUE(rig.api->reports().empty()) << "no request exists to report on";
  EXPECT_EQ(rig.c->Current().Code, "");

  rig.submit();  // still not undone: refused again, tried again
  ASSERT_TRUE(rig.c->waitIdle(5s));
  EXPECT_EQ(tries.load(), 2);
  EXPECT_TRUE(rig.api->requests().empty());

  stillThere = false;
  rig.submit();
  ASSERT_TRUE(rig.views.waitScreen("wait"));
  EXPECT_EQ(tries.load(), 3);
  EXPECT_EQ(rig.api->requests().size(), 1u);
  rig.c->Cancel();
}

// A Submit that cannot send (a request in flight, a run active) sends nothing
// and shows again the screen that says why, so that a front end showing the
// form out of turn never has a button that silently does nothing.
TEST(Submit, RefusedWhileSendingOrActiveShowsWhy) {
  // The Create waits for the gate, not for its limit; after the first poll
  // the loop waits a minute for the next, showing nothing of its own.
  Rig rig({.wire = [](Controller::Wiring& w) {
    w.timings.createTimeout = Timings().createTimeout;
    w.timings.defaultPoll = 60s;
  }});
  rig.api->gets = {test::pending()};
  Signal gate;
  rig.api->createGate = gate;
  rig.submit();
  ASSERT_TRUE(rig.api->waitCreates(1));
  rig.submit();
  EXPECT_EQ(rig.views.screens(), (std::vector<std::string>{"sending", "sending"}));

  // Retry while sending shows the form; a Submit from it gets "sending" back,
  // and the Create in flight still completes.
  rig.c->Retry();
  rig.submit();
  EXPECT_EQ(rig.views.screens(), (std::vector<std::string>{"sending", "sending", "form", "sending"}));
  EXPECT_EQ(rig.c->Current().Screen, "sending");
  EXPECT_EQ(rig.api->requests().size(), 1u) << "a second request would make two runs";

  gate.fire();
  // "wait" as the run starts, and again with the first poll's answer.
  ASSERT_TRUE(rig.api->waitAnswered(1));
  ASSERT_TRUE(rig.views.waitCount(6));
  size_t shown = rig.views.size();
  rig.c->Retry();
  EXPECT_EQ(rig.views.size(), shown) << "Retry shows nothing during a run";
  rig.submit();
  // The run's own thread shows it again, as soon as it waits for its next event.
  ASSERT_TRUE(rig.views.waitCount(shown + 1));
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(rig.views.size(), shown + 1) << "shown once";
  View again = rig.views.all().back();
  EXPECT_EQ(again.Screen, "wait") << "the run's own screen again";
  EXPECT_EQ(again.Code, "K7-42");
  EXPECT_EQ(rig.api->requests().size(), 1u);

  // While the run is being ended, Submit neither waits for the ending nor
  // shows anything: the final view is on its way.
  Signal release;
  rig.eng->stopGate = release;
  std::thread canceller([&] { rig.c->Cancel(); });
  while (rig.eng->stops.load() == 0) std::this_thread::yield();
  shown = rig.views.size();
  auto submitted = std::async(std::launch::async, [&] { rig.submit(); });
  EXPECT_EQ(submitted.wait_for(5s), std::future_status::ready) << "Submit waited for the end path";
  EXPECT_EQ(rig.views.size(), shown);
  release.fire();
  canceller.join();
  EXPECT_EQ(rig.c->Current().Message, "cancelled");
  rig.c->Retry();
  EXPECT_EQ(rig.c->Current().Screen, "form");
  EXPECT_EQ(rig.api->requests().size(), 1u);
}

// Retry or a refused Submit while the Create is being answered: their view is
// still being rendered when the answer comes, and the run's "wait" must reach
// the front end after it, never before (a form drawn over a run would make the
// request button refuse silently again).
TEST(Submit, TheRequestsOutcomeIsRenderedAfterAFormOrSendingShownMeanwhile) {
  struct Case {
    const char* name;
    void (Controller::*op)();
    const char* held;
  } cases[] = {
      {"Retry", &Controller::Retry, "form"},
      {"Submit", nullptr, "sending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Signal gate, entered, release;
    std::atomic<int> rendered{0};
    // After what its renderer uses: its clean-up still renders.
    Rig rig({.wire = createWaitsForItsGate, .frontEnd = true});
    rig.api->gets = {test::holdStep()};
    rig.api->createGate = gate;
    rig.c->bindRender([&, log = rig.views.render()](const View& v) {
      if (rendered++ == 1) {  // the view of the operation below
        entered.fire();
        release.wait(Clock::now() + 5s);
      }
      log(v);
    });
    rig.submit();
    ASSERT_TRUE(rig.api->waitCreates(1));
    std::thread op([&] {
      if (c.op) {
        ((*rig.c).*c.op)();
      } else {
        rig.submit();
      }
    });
    ASSERT_TRUE(entered.wait(Clock::now() + 5s));
    gate.fire();
    // Time for an answer that did not wait its turn to be rendered first.
    EXPECT_FALSE(rig.views.waitScreen("wait", 200ms));
    release.fire();
    op.join();
    ASSERT_TRUE(rig.views.waitScreen("wait"));
    ASSERT_TRUE(rig.api->waitGets(1));
    EXPECT_EQ(rig.views.screens(), (std::vector<std::string>{"sending", c.held, "wait"}));
    EXPECT_EQ(rig.c->Current().Screen, "wait");
    EXPECT_EQ(rig.api->requests().size(), 1u);
  }
}

TEST(Controller, CurrentAndNoticeOnEveryView) {
  Rig rig({.wire = [](Controller::Wiring& w) { w.Notice = "wayland"; }});
  View first = rig.c->Current();
  EXPECT_EQ(first.Screen, "form");
  EXPECT_EQ(first.Notice, "wayland");
  rig.submit();
  ASSERT_TRUE(rig.views.waitScreen("wait"));
  rig.c->Cancel();
  for (const View& v : rig.views.all()) EXPECT_EQ(v.Notice, "wayland") << v.Screen;
}

// A second front end cannot take the views from the first one.
TEST(Controller, TheRendererIsBoundOnce) {
  Rig rig;
  EXPECT_THROW(rig.c->bindRender([](const View&) { ADD_FAILURE() << "a second renderer got a view"; }),
               std::logic_error);
  rig.c->Retry();
  EXPECT_EQ(rig.views.screens(), (std::vector<std::string>{"form"}));
}

TEST(Controller, OperationsWithoutARunDoNothing) {
  Rig rig;
  rig.c->Cancel();
  rig.c->Stop();
  TimePoint before = Clock::now();
  rig.c->Shutdown(20s);
  EXPECT_LT(Clock::now() - before, 5s) << "Shutdown without a run returns at once";
  EXPECT_EQ(rig.views.size(), 0u);
  EXPECT_TRUE(rig.api->reports().empty());
  EXPECT_EQ(rig.c->Current().Screen, "form");
}

TEST(Controller, ShutdownWithAHangingEngineStopReturnsAfterItsBound) {
  Rig rig;
  Signal release;
  rig.eng->stopGate = release;
  rig.submit();
  ASSERT_TRUE(rig.views.waitScreen("wait"));
  TimePoint before = Clock::now();
  rig.c->Shutdown(100ms);
  Dur took = Clock::now() - before;
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(rig.eng->stops.load(), 1);
  EXPECT_FALSE(rig.views.waitFinal(Dur(0))) << "the ending is still in progress";
  // A second Shutdown meanwhile waits on the same ending and starts no other.
  rig.c->Shutdown(20ms);
  release.fire();
  auto fin = rig.views.waitFinal();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->Message, "closed_by_you");
  ASSERT_TRUE(rig.c->waitIdle(5s));
  EXPECT_EQ(rig.eng->stops.load(), 1);
  EXPECT_EQ(rig.api->reports().size(), 1u);
}

TEST(Controller, TwoCancelsAtOnceEndOnce) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Rig rig;
    Signal release;
    rig.eng->stopGate = release;
    rig.submit();
    ASSERT_TRUE(rig.views.waitScreen("wait"));
    std::atomic<int> sawFinal{0};
    auto cancel = [&] {
      rig.c->Cancel();
      // Cancel returns only once the ending is complete.
      if (rig.views.waitFinal(Dur(0))) sawFinal++;
    };
    std::thread a(cancel), b(cancel);
    // Hold the first ending inside the engine's Stop for a moment, so that the
    // second Cancel mostly arrives while it runs. Every interleaving must pass.
    while (rig.eng->stops.load() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(2ms);
    release.fire();
    a.join();
    b.join();
    EXPECT_EQ(sawFinal.load(), 2);
    ASSERT_TRUE(rig.c->waitIdle(5s));
    EXPECT_EQ(rig.eng->stops.load(), 1);
    EXPECT_EQ(rig.api->reports().size(), 1u);
    size_t finals = 0;
    for (auto& v : rig.views.all()) finals += (v.Screen == "end");
    EXPECT_EQ(finals, 1u);
  }
}

// Every view of a run (its first "wait", what the polls bring, a view asked
// for again, the final one) is rendered by the run's own thread, however the
// run ends: a view from another thread could overtake a newer one.
TEST(Controller, EveryViewOfARunComesFromOneThread) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> end;  // called on the test's thread; none: the Console ends it
    const char* message;
  } cases[] = {
      {"Cancel", [](Controller& c) { c.Cancel(); }, "cancelled"},
      {"Stop", [](Controller& c) { c.Stop(); }, "stopped_by_you"},
      {"Shutdown", [](Controller& c) { c.Shutdown(5s); }, "closed_by_you"},
      {"the technician closes", nullptr, "technician_closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({.frontEnd = true});
    Mutex mu;
    std::vector<std::pair<std::string, std::thread::id>> seen;  // the run's views
    rig.c->bindRender([&, log = rig.views.render()](const View& v) {
      if (!v.Code.empty()) {
        MutexLock l(mu);
        seen.emplace_back(v.Screen, std::this_thread::get_id());
      }
      log(v);
    });
    rig.api->gets = {test::pending(), test::active("Anna", true)};
    if (!c.end) rig.api->gets.push_back(test::finalStatus("closed"));
    rig.submit();
    ASSERT_TRUE(rig.views.waitScreen("live"));
    size_t before = rig.views.size();
    rig.submit();  // shown again, by the run's thread
    ASSERT_TRUE(rig.views.waitCount(before + 1));
    if (c.end) c.end(*rig.c);
    auto fin = rig.views.waitFinal();
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->Message, c.message);
    ASSERT_TRUE(rig.c->waitIdle(5s));

    MutexLock l(mu);
    ASSERT_GE(seen.size(), 5u);  // wait, wait, connecting, live, live again, end
    EXPECT_EQ(seen.front().first, "wait");
    EXPECT_EQ(seen.back().first, "end");
    for (const auto& [screen, thread] : seen) {
      EXPECT_EQ(thread, seen.front().second) << screen;
      EXPECT_NE(thread, std::this_thread::get_id()) << screen;
    }
  }
}

// Closing while the request is being sent: once the Console has accepted it,
// it is withdrawn with the "cancelled" report, not left open with nobody to
// end it; a request not sent yet is not sent.
TEST(Controller, ShutdownWhileSendingWithdrawsTheRequest) {
  {
    SCOPED_TRACE("the Create returns within the bound");
    Rig rig({.wire = createWaitsForItsGate});
    Signal gate;
    ASSERT_NO_FATAL_FAILURE(sendHeld(rig, gate));
    auto shut = std::async(std::launch::async, [&] { rig.c->Shutdown(10s); });
    EXPECT_EQ(shut.wait_for(100ms), std::future_status::timeout) << "Shutdown waits for the Create";
    gate.fire();
    ASSERT_EQ(shut.wait_for(5s), std::future_status::ready);
    auto fin = rig.views.waitFinal(Dur(0));
    ASSERT_TRUE(fin) << "the run has ended when Shutdown returns";
    EXPECT_EQ(fin->Screen, "end");
    EXPECT_EQ(fin->Message, "closed_by_you");
    auto reps = rig.api->sends();
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].report.status, "cancelled");
    EXPECT_EQ(reps[0].sessionID, "sess-1");
    EXPECT_EQ(rig.api->gets_count(), 0) << "a withdrawn request is not polled";
    EXPECT_EQ(rig.eng->stops.load(), 1);
  }
  {
    SCOPED_TRACE("the bound passes first");
    Rig rig({.wire = createWaitsForItsGate});
    Signal gate;
    ASSERT_NO_FATAL_FAILURE(sendHeld(rig, gate));
    TimePoint before = Clock::now();
    rig.c->Shutdown(100ms);
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_TRUE(rig.api->reports().empty());
    // The answer that comes later is still withdrawn.
    gate.fire();
    ASSERT_TRUE(rig.api->waitSends(1));
    EXPECT_EQ(rig.api->reports().at(0).status, "cancelled");
  }
  {
    SCOPED_TRACE("the request has not gone out yet");
    Signal release;
    Rig rig({.wire = [&](Controller::Wiring& w) {
      w.Leftovers = [release] {
        release.wait(Clock::now() + 5s);
        return Error();
      };
    }});
    rig.submit();
    auto shut = std::async(std::launch::async, [&] { rig.c->Shutdown(10s); });
    EXPECT_EQ(shut.wait_for(100ms), std::future_status::timeout);
    release.fire();
    ASSERT_EQ(shut.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(rig.c->waitIdle(5s));
    EXPECT_TRUE(rig.api->requests().empty()) << "nothing is sent once the program is closing";
    EXPECT_TRUE(rig.api->reports().empty());
  }
}

}  // namespace
}  // namespace pravel
