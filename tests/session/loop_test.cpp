// The life of a run: the Console's answers, the engine's behaviour and the
// user's operations, against the screens shown and the reports sent.
#include <gtest/gtest.h>

#include "base/timefmt.h"
#include "engine/errors.h"
#include "session/fakes.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::Rig;
using test::Step;

const char kID[] = "123456789";

// Screens with repeats in a row collapsed ("live" is re-shown at every poll).
std::vector<std::string> collapsed(const std::vector<std::string>& s) {
  std::vector<std::string> out;
  for (auto& x : s)
    if (out.empty() || out.back() != x) out.push_back(x);
  return out;
}

// "status[:detail][@rustdesk id]" for each report sent.
std::vector<std::string> reportTexts(const std::vector<Report>& rs) {
  std::vector<std::string> out;
  for (auto& r : rs)
    out.push_back(r.status + (r.detail.empty() ? "" : ":" + r.detail) +
                  (r.rustdeskID.empty() ? "" : "@" + r.rustdeskID));
  return out;
}

enum class Op { None, Cancel, Stop, Shutdown, Exit };

struct Scenario {
  const char* name;
  std::vector<Step> gets;
  std::function<void(Rig&)> setup;
  const char* when;  // once this screen shows, do `op`
  Op op;
  std::vector<std::string> screens;  // collapsed
  std::vector<std::string> reports;
  bool sessionFacts;  // the final view keeps technician and times
  std::function<void(Controller::Wiring&)> wire = nullptr;  // before the controller is made
};

Step badStart() {
  Step s = test::active("Anna", true);
  s.status.start->password = "short";
  return s;
}

const std::vector<Scenario>& scenarios() {
  using namespace test;
  static const std::vector<Scenario> all = {
      {"technician takes the request, works, closes",
       {pending(), pending(), active("Anna", false), active("Anna", true), active("Anna", true), finalStatus("closed")},
       nullptr, "", Op::None,
       {"wait", "connecting", "live", "end:technician_closed"},
       {std::string("started@") + kID, std::string("stopped@") + kID}, true},
      {"Console expires a live session",
       {active("Anna", true), finalStatus("expired")}, nullptr, "", Op::None,
       {"wait", "connecting", "live", "end:expired"},
       {std::string("started@") + kID, std::string("stopped@") + kID}, true},
      {"Console answers pending after the session started",
       {active("Anna", true), pending()}, nullptr, "", Op::None,
       {"wait", "connecting", "live", "end:technician_closed"},
       {std::string("started@") + kID, std::string("stopped@") + kID}, true},
      {"unknown final status after the session started",
       {active("Anna", true), finalStatus("archived")}, nullptr, "", Op::None,
       {"wait", "connecting", "live", "end:technician_closed"},
       {std::string("started@") + kID, std::string("stopped@") + kID}, true},
      {"Console closes before RustDesk came up",
       {pending(), finalStatus("closed")}, nullptr, "", Op::None, {"wait", "none"}, {}, false},
      {"Console expires before RustDesk came up",
       {active("Anna", false), finalStatus("expired")}, nullptr, "", Op::None,
       {"wait", "connecting", "none"}, {}, false},
      {"unknown final status before RustDesk came up",
       {pending(), finalStatus("archived")}, nullptr, "", Op::None, {"wait", "error:failed"}, {}, false},
      {"token refused while waiting",
       {pending(), unauthorized()}, nullptr, "", Op::None, {"wait", "error:unauthorized"}, {}, false},
      {"token refused during a live session",
       {active("Anna", true), unauthorized()}, nullptr, "", Op::None,
       {"wait", "connecting", "live", "error:unauthorized"}, {std::string("started@") + kID}, false},
      {"start block rejected",
       {badStart()}, nullptr, "", Op::None,
       {"wait", "connecting", "error:invalid_start"}, {"failed:invalid_start"}, false},
      {"relay never confirms",
       {active("Anna", true)},
       [](Rig& r) { r.eng->startErr = wrap(ErrRelayUnreachable, "90 s"); }, "", Op::None,
       {"wait", "connecting", "error:relay_unreachable"}, {"failed:relay_unreachable"}, false},
      {"unsafe IPC directory",
       {active("Anna", true)}, [](Rig& r) { r.eng->startErr = ErrUnsafeIPCDir; }, "", Op::None,
       {"wait", "connecting", "error:unsafe_ipc_dir"}, {"failed:unsafe_ipc_dir"}, false},
      {"download failed",
       {active("Anna", true)},
       [](Rig& r) { r.eng->startErr = wrap(ErrDownloadFailed, ErrSHA256Mismatch); }, "", Op::None,
       {"wait", "connecting", "error:download_failed"}, {"failed:download_failed"}, false},
      {"RustDesk exits during a live session",
       {active("Anna", true), active("Anna", true)}, nullptr, "live", Op::Exit,
       {"wait", "connecting", "live", "error:rustdesk_exited"},
       {std::string("started@") + kID, std::string("failed:rustdesk_exited@") + kID}, false},
      {"Cancel while waiting",
       {pending()}, nullptr, "wait", Op::Cancel, {"wait", "end:cancelled"}, {"cancelled"}, false},
      {"Cancel during a live session",
       {active("Anna", true), active("Anna", true)}, nullptr, "live", Op::Cancel,
       {"wait", "connecting", "live", "end:cancelled"},
       {std::string("started@") + kID, std::string("stopped@") + kID}, true},
      {"Stop during a live session",
       {active("Anna", true), active("Anna", true)}, nullptr, "live", Op::Stop,
       {"wait", "connecting", "live", "end:stopped_by_you"},
       {std::string("started@") + kID, std::string("stopped@") + kID}, true},
      {"Shutdown while waiting",
       {pending()}, nullptr, "wait", Op::Shutdown, {"wait", "end:closed_by_you"}, {"cancelled"}, false},
      {"Shutdown during a live session",
       {active("Anna", true), active("Anna", true)}, nullptr, "live", Op::Shutdown,
       {"wait", "connecting", "live", "end:closed_by_you"},
       {std::string("started@") + kID, std::string("stopped@") + kID}, true},
      {"engine Stop fails on Cancel",
       {pending()}, [](Rig& r) { r.eng->stopErr = wrap(ErrTeardownIncomplete, "kill"); }, "wait", Op::Cancel,
       {"wait", "error:teardown_incomplete"}, {"failed:teardown_incomplete"}, false},
      {"engine Stop fails when the technician closes",
       {active("Anna", true), finalStatus("closed")},
       [](Rig& r) { r.eng->stopErr = wrap(ErrTeardownIncomplete, "kill"); }, "", Op::None,
       {"wait", "connecting", "live", "error:teardown_incomplete"},
       {std::string("started@") + kID, std::string("failed:teardown_incomplete@") + kID}, true},
      {"engine Stop fails on a 401: the failure is reported after all",
       {pending(), unauthorized()}, [](Rig& r) { r.eng->stopErr = ErrTeardownIncomplete; }, "", Op::None,
       {"wait", "error:teardown_incomplete"}, {"failed:teardown_incomplete"}, false},
      {"fault inside the loop",
       {pending(), faultStep()}, nullptr, "", Op::None,
       {"wait", "error:internal_error"}, {"failed:internal_error"}, false},
      {"fault inside Start",
       {active("Anna", true)}, [](Rig& r) { r.eng->startFault = true; }, "", Op::None,
       {"wait", "connecting", "error:internal_error"}, {"failed:internal_error"}, false},
      {"Cancel during a long Start",
       {active("Anna", true)}, [](Rig& r) { r.eng->startHold = true; }, "connecting", Op::Cancel,
       {"wait", "connecting", "end:cancelled"}, {"cancelled"}, false},
      // RustDesk came up as the run was asked to end: reported as after it
      // came up ("stopped" with its ID), though "live" was never shown.
      {"Cancel as a Start succeeds",
       {active("Anna", true)}, [](Rig& r) { r.eng->startHold = r.eng->holdSucceeds = true; }, "connecting",
       Op::Cancel, {"wait", "connecting", "end:cancelled"}, {std::string("stopped@") + kID}, true},
      {"Stop as a Start succeeds",
       {active("Anna", true)}, [](Rig& r) { r.eng->startHold = r.eng->holdSucceeds = true; }, "connecting",
       Op::Stop, {"wait", "connecting", "end:stopped_by_you"}, {std::string("stopped@") + kID}, true},
      {"Shutdown as a Start succeeds",
       {active("Anna", true)}, [](Rig& r) { r.eng->startHold = r.eng->holdSucceeds = true; }, "connecting",
       Op::Shutdown, {"wait", "connecting", "end:closed_by_you"}, {std::string("stopped@") + kID}, true},
      {"Console falls silent during a live session",
       {active("Anna", true), failure()}, nullptr, "", Op::None,
       {"wait", "connecting", "live", "live+offline", "error:console_unreachable"},
       {std::string("started@") + kID, std::string("stopped:console_unreachable@") + kID}, true},
      {"local session time runs out",
       {active("Anna", true), active("Anna", true)}, nullptr, "", Op::None,
       {"wait", "connecting", "live", "end:expired"},
       {std::string("started@") + kID, std::string("stopped:local_expiry@") + kID}, true,
       [](Controller::Wiring& w) {
         w.timings.defaultLength = 150ms;
         w.timings.maxLength = 300ms;
       }},
  };
  return all;
}

TEST(Loop, Scenarios) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    Rig rig({.wire = s.wire});
    rig.api->created.pollEvery = 20ms;
    rig.api->gets = s.gets;
    if (s.setup) s.setup(rig);
    rig.submit();

    if (s.op != Op::None) {
      ASSERT_TRUE(rig.views.waitScreen(s.when)) << "never showed " << s.when;
      switch (s.op) {
        case Op::Cancel: rig.c->Cancel(); break;
        case Op::Stop: rig.c->Stop(); break;
        case Op::Shutdown: rig.c->Shutdown(5s); break;
        case Op::Exit: rig.eng->exited.fire(); break;
        case Op::None: break;
      }
    }
    auto fin = rig.views.waitFinal();
    ASSERT_TRUE(fin) << "no final view";
    ASSERT_TRUE(rig.c->waitIdle(5s));

    std::vector<std::string> want{"sending"};
    want.insert(want.end(), s.screens.begin(), s.screens.end());
    EXPECT_EQ(collapsed(rig.views.screens()), want);
    EXPECT_EQ(reportTexts(rig.api->reports()), s.reports);
    EXPECT_EQ(rig.eng->stops.load(), 1);
    EXPECT_FALSE(rig.api->badCredentials());
    // The final view is the last one, and the only final one.
    auto all = rig.views.all();
    EXPECT_EQ(all.back(), *fin);
    EXPECT_EQ(fin->Code, "K7-42");
    if (s.sessionFacts) {
      EXPECT_EQ(fin->Technician, "Anna");
      EXPECT_TRUE(parseRFC3339(fin->StartedAt));
      EXPECT_TRUE(parseRFC3339(fin->EndedAt));
    } else {
      EXPECT_EQ(fin->Technician, "");
      EXPECT_EQ(fin->StartedAt, "");
      EXPECT_EQ(fin->EndedAt, "");
    }
    // The run is released: the controller takes a new request.
    EXPECT_EQ(rig.c->Current(), *fin);
  }
}

TEST(Loop, FirstPollAtOnceAndWaitViewsFollowTheConsole) {
  Rig rig({.scale = 1.0});  // real timings: a 30 s interval must not delay the first poll
  rig.api->created.pollEvery = 30s;
  rig.api->gets = {test::pending(false)};
  rig.submit();
  ASSERT_TRUE(rig.api->waitAnswered(1, 5s));
  ASSERT_TRUE(rig.views.waitCount(3));
  auto v = rig.views.all();
  EXPECT_EQ(v[1].Screen, "wait");
  EXPECT_TRUE(v[1].OfficeOpen) << "right after Create the desk counts as open";
  EXPECT_EQ(v[2].Screen, "wait");
  EXPECT_FALSE(v[2].OfficeOpen) << "afterwards the Console's office_open";
  EXPECT_EQ(v[2].Code, "K7-42");
  rig.c->Cancel();
}

TEST(Loop, PendingThreeTimesThenActiveThenStart) {
  using namespace test;
  Rig rig;
  rig.api->created.pollEvery = 20ms;
  rig.api->gets = {pending(), pending(), pending(), active("Anna", false), active("Anna", true), holdStep()};
  rig.submit();
  ASSERT_TRUE(rig.views.waitScreen("live"));
  auto s = rig.views.screens();
  std::vector<std::string> want = {"sending", "wait", "wait", "wait", "wait", "connecting", "connecting", "live"};
  EXPECT_EQ(s, want);
  auto live = *rig.views.waitScreen("live");
  EXPECT_EQ(live.Technician, "Anna");
  EXPECT_FALSE(live.Offline);
  // The order that started RustDesk is the Console's start block.
  ASSERT_EQ(rig.eng->orders().size(), 1u);
  EXPECT_EQ(rig.eng->orders()[0].password, test::goodStart().password);
  EXPECT_EQ(rig.eng->orders()[0].relay, test::goodStart().relay);
  rig.c->Stop();
}

// Expiry is fixed when RustDesk comes up: the Console's time when it lies
// between now and the longest session, else the default or the longest.
TEST(Loop, SessionExpiry) {
  struct Case {
    const char* name;
    std::optional<Dur> consoleIn;  // expires_at relative to now; none: absent
    Dur want;
  } cases[] = {
      {"absent: one hour", std::nullopt, 1h},
      {"in the past: one hour", -10min, 1h},
      {"90 minutes ahead: taken", 90min, 90min},
      {"three hours ahead: two hours", 3h, 2h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({.scale = 1.0});
    rig.api->created.pollEvery = 30s;
    std::optional<WallTime> at;
    if (c.consoleIn) at = wallNow() + *c.consoleIn;
    rig.api->gets = {test::active("Anna", true, at)};
    rig.submit();
    auto live = rig.views.waitScreen("live");
    ASSERT_TRUE(live);
    auto started = parseRFC3339(live->StartedAt), expires = parseRFC3339(live->ExpiresAt);
    ASSERT_TRUE(started && expires);
    Dur got = *expires - *started;
    // Whole seconds on both sides; the Console's own time keeps its fraction.
    EXPECT_LE(got, c.want + 1s);
    EXPECT_GE(got, c.want - 1s);
    rig.c->Stop();
  }
}

TEST(Loop, OfflineMarkWhileWaitingShowsOnceAndClears) {
  using namespace test;
  Rig rig;
  rig.api->created.pollEvery = 20ms;
  rig.api->gets = {pending(), failure(), failure(), failure(), failure(), failure(), failure(), failure(),
                   pending(), holdStep()};
  rig.submit();
  ASSERT_TRUE(rig.api->waitGets(10));
  auto s = rig.views.screens();
  // Seven failures before the session started: no ending, one mark.
  std::vector<std::string> want = {"sending", "wait", "wait", "wait+offline", "wait"};
  EXPECT_EQ(s, want);
  EXPECT_EQ(rig.eng->stops.load(), 0);
  rig.c->Cancel();
}

TEST(Loop, OfflineMarkWhileConnecting) {
  using namespace test;
  Rig rig;
  rig.api->created.pollEvery = 20ms;
  rig.api->gets = {active("Anna", false), failure(), failure(), active("Anna", false), holdStep()};
  rig.submit();
  ASSERT_TRUE(rig.api->waitGets(5));
  std::vector<std::string> want = {"sending", "wait", "connecting", "connecting+offline", "connecting"};
  EXPECT_EQ(rig.views.screens(), want);
  rig.c->Cancel();
}

TEST(Loop, StartedReportRepeatedUntilAccepted) {
  using namespace test;
  Rig rig;
  rig.api->created.pollEvery = 20ms;
  rig.api->gets = {active("Anna", true), active("Anna", true), failure(), active("Anna", true),
                   active("Anna", true), active("Anna", true), holdStep()};
  // The first two "started" reports are refused.
  rig.api->onSend = [](const Report&, int n) { return n < 2 ? Error::make("http 500") : Error(); };
  rig.submit();
  ASSERT_TRUE(rig.api->waitGets(7));
  rig.c->Stop();
  std::vector<std::string> want = {std::string("started@") + kID, std::string("started@") + kID,
                                   std::string("started@") + kID, std::string("stopped@") + kID};
  // Sent after polls 1 and 2 (refused), not after the failed poll 3, then
  // after poll 4 (accepted) and never again.
  EXPECT_EQ(reportTexts(rig.api->reports()), want);
}

// After the session started, failed polls end it at the sixth in a row, or
// earlier at the first made `silence` or more after the last success.
TEST(Loop, SilenceRule) {
  using namespace test;
  struct Case {
    const char* name;
    Dur poll;        // unscaled
    Dur failDelay;   // how long each failing poll takes, unscaled
    int wantFailed;  // failed polls when the session ends
    double scale;
  } cases[] = {
      {"2 s interval, quick failures: the sixth ends it", 2s, 0s, 6, 0.02},
      {"2 s interval, slow failures: 30 s reached at the third", 2s, 9s, 3, 0.02},
      {"30 s interval, quick failures: 90 s reached at the third", 30s, 0s, 3, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double scale = c.scale;
    Rig rig({.scale = scale});
    auto scaled = [&](Dur d) { return Dur(static_cast<Dur::rep>(static_cast<double>(d.count()) * scale)); };
    rig.api->created.pollEvery = scaled(c.poll);
    rig.api->gets = {active("Anna", true), active("Anna", true), failure(scaled(c.failDelay))};
    rig.submit();
    auto fin = rig.views.waitFinal(10s);
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->Screen, "error");
    EXPECT_EQ(fin->Message, "console_unreachable");
    EXPECT_EQ(rig.api->gets_count() - 2, c.wantFailed);
    auto reps = reportTexts(rig.api->reports());
    ASSERT_EQ(reps.size(), 2u);
    EXPECT_EQ(reps[1], std::string("stopped:console_unreachable@") + kID);
  }
}

TEST(Loop, ExitedBeforeTheSessionStartedPollsAtOnceAndGoesOn) {
  using namespace test;
  Rig rig({.scale = 1.0});
  rig.api->created.pollEvery = 30s;
  rig.api->gets = {pending(), pending(), holdStep()};
  rig.submit();
  ASSERT_TRUE(rig.api->waitAnswered(1));
  rig.eng->exited.fire();
  // The 30 s interval would otherwise hold the second poll back.
  ASSERT_TRUE(rig.api->waitGets(2, 5s));
  EXPECT_EQ(rig.eng->stops.load(), 0);
  EXPECT_FALSE(rig.views.waitFinal(50ms));
  rig.c->Cancel();
  EXPECT_EQ(reportTexts(rig.api->reports()), std::vector<std::string>{"cancelled"});
}

TEST(Loop, EngineStoppedBeforeTheReportAndTheFinalView) {
  using namespace test;
  Rig rig;
  rig.api->created.pollEvery = 20ms;
  rig.api->gets = {active("Anna", true), finalStatus("closed")};
  rig.submit();
  ASSERT_TRUE(rig.views.waitFinal());
  ASSERT_TRUE(rig.c->waitIdle(5s));
  int stop = rig.log->index("engine.stop"), report = rig.log->index("send:stopped");
  ASSERT_GE(stop, 0);
  ASSERT_GE(report, 0);
  EXPECT_LT(stop, report);
  EXPECT_LT(rig.log->index("engine.start"), rig.log->index("send:started"));
  EXPECT_GE(rig.eng->prepares.load(), 1) << "RustDesk is fetched while waiting";
}

TEST(Loop, FinalReportIsBoundedByTheReportTimeout) {
  using namespace test;
  Rig rig;
  rig.api->gets = {pending()};
  rig.submit();
  ASSERT_TRUE(rig.views.waitScreen("wait"));
  TimePoint before = Clock::now();
  rig.c->Cancel();
  auto dl = rig.api->reportDeadline();
  ASSERT_TRUE(dl);
  EXPECT_LE(*dl, Clock::now() + rig.c->wiring.timings.reportTimeout);
  EXPECT_GE(*dl, before + rig.c->wiring.timings.reportTimeout);
}

}  // namespace
}  // namespace pravel
