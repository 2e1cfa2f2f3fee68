// The end path's time budget: a run that ends during Shutdown still sends its
// final report within Shutdown's bound.
#include <gtest/gtest.h>

#include "base/timings.h"

namespace pravel {
namespace {

// The slowest stop the teardown allows (a kill pass that runs its full time
// against survivors or a hung ps, then the last listing), the endMargin kept
// for the restore's tail, the final view and the way out, and the report's
// floor add up to less than shutdownWait: Shutdown's bound starts before the
// end path does (the loop leaves its current call first).
TEST(Timings, TheEndPathsWorstCaseFitsShutdown) {
  const Timings t;
  const Dur worstStop = t.killPass + t.listingLimit;
  EXPECT_LT(worstStop + t.endMargin + t.reportFloor, t.shutdownWait);
  // The report given after that stop fits and still has its floor.
  const Dur report = finalReportTime(t, worstStop);
  EXPECT_GE(report, t.reportFloor);
  EXPECT_LE(worstStop + report + t.endMargin, t.shutdownWait);
}

TEST(Timings, TheFinalReportGetsWhatIsLeftWithinItsBounds) {
  using std::chrono::seconds;
  const Timings t;  // reportTimeout 10 s, shutdownWait 20 s, endMargin 2 s, reportFloor 5 s
  struct Case {
    Dur elapsed;
    Dur want;
  } cases[] = {
      {seconds(0), t.reportTimeout},  // a quick stop: the whole reportTimeout
      {seconds(8), t.reportTimeout},
      {seconds(11), seconds(7)},      // what is left of shutdownWait after endMargin
      {seconds(13), t.reportFloor},
      {seconds(30), t.reportFloor},   // never below the floor
  };
  for (const Case& c : cases) EXPECT_EQ(finalReportTime(t, c.elapsed), c.want) << c.elapsed.count();
}

}  // namespace
}  // namespace pravel
