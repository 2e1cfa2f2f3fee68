// Cancel, Stop and Shutdown racing each other and the loop's own endings:
// whatever wins, a run ends exactly once. Meant to run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "engine/errors.h"
#include "session/fakes.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::Rig;

bool isFinal(const View& v) { return v.Screen == "end" || v.Screen == "none" || v.Screen == "error"; }

TEST(Races, EveryRunEndsExactlyOnce) {
  using namespace test;
  // How the loop would end the run by itself, if the user's operations did not win.
  const std::vector<std::vector<Step>> ownEndings = {
      {active("Anna", true), finalStatus("closed")},
      {pending(), finalStatus("expired")},
      {active("Anna", true), unauthorized()},
      {active("Anna", true), active("Anna", true)},  // RustDesk exits (fired below)
      {active("Anna", true), failure()},             // the Console falls silent
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Rig rig;
    rig.api->created.pollEvery = 20ms;
    rig.api->gets = ownEndings[round % ownEndings.size()];
    rig.submit();
    ASSERT_TRUE(rig.views.waitScreen("wait"));

    // Stagger the enders differently every round so that each of them, and
    // the loop, gets to be first now and then.
    auto after = [round](int k) { return std::chrono::microseconds(((round * 7 + k * 13) % 5) * 400); };
    std::vector<std::thread> enders;
    enders.emplace_back([&, d = after(0)] { std::this_thread::sleep_for(d); rig.c->Cancel(); });
    enders.emplace_back([&, d = after(1)] { std::this_thread::sleep_for(d); rig.c->Stop(); });
    enders.emplace_back([&, d = after(2)] { std::this_thread::sleep_for(d); rig.c->Shutdown(5s); });
    enders.emplace_back([&, d = after(3)] { std::this_thread::sleep_for(d); rig.c->Shutdown(5s); });
    enders.emplace_back([&, d = after(4)] { std::this_thread::sleep_for(d); rig.eng->exited.fire(); });
    for (auto& t : enders) t.join();

    ASSERT_TRUE(rig.views.waitFinal());
    ASSERT_TRUE(rig.c->waitIdle(5s));
    auto views = rig.views.all();
    int finals = 0;
    for (auto& v : views) finals += isFinal(v);
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(isFinal(views.back())) << "nothing is shown after the final view";
    EXPECT_EQ(rig.eng->stops.load(), 1);
    int endingReports = 0;
    for (auto& r : rig.api->reports()) endingReports += (r.status != "started");
    // Whoever won, one report at most; when one of the user's operations won,
    // exactly one (the Console ends nothing by itself then).
    const std::string won = views.back().Message;
    if (won == "cancelled" || won == "stopped_by_you" || won == "closed_by_you") {
      EXPECT_EQ(endingReports, 1) << won;
    } else {
      EXPECT_LE(endingReports, 1) << won;
    }
    EXPECT_TRUE(isFinal(rig.c->Current()));
  }
}

TEST(Races, ShutdownFromManyThreadsWaitsForOneEnding) {
  Rig rig;
  Signal release;
  rig.eng->stopGate = release;
  rig.submit();
  ASSERT_TRUE(rig.views.waitScreen("wait"));
  std::vector<std::thread> ts;
  std::atomic<int> returned{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      rig.c->Shutdown(5s);
      returned++;
    });
  while (rig.eng->stops.load() == 0) std::this_thread::yield();
  EXPECT_EQ(returned.load(), 0) << "Shutdown waits for the ending";
  release.fire();
  for (auto& t : ts) t.join();
  EXPECT_EQ(returned.load(), 4);
  ASSERT_TRUE(rig.c->waitIdle(5s));
  EXPECT_EQ(rig.eng->stops.load(), 1);
  EXPECT_EQ(rig.api->reports().size(), 1u);
  EXPECT_EQ(rig.c->Current().Message, "closed_by_you");
}

}  // namespace
}  // namespace pravel
