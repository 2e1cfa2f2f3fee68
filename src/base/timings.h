// Every time constant of the program, in one value. The product uses the
// defaults below; tests and the twin executable shrink them (`scaled`), so no
// test waits for real-sized times.
#pragma once

#include <chrono>

namespace pravel {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Dur = std::chrono::nanoseconds;

struct Timings {
  // Console client transport.
  Dur consoleConnect = seconds(10);
  Dur consoleTLS = seconds(10);
  Dur consoleHeaders = seconds(15);
  Dur consoleOverall = seconds(20);

  // Controller and session loop.
  Dur createTimeout = seconds(30);
  Dur reportTimeout = seconds(10);
  Dur shutdownWait = seconds(20);
  // The run's end (stop, restore, final report) fits shutdownWait: the final
  // report gets what is left of it after endMargin (kept for the final view
  // and the way out), at most reportTimeout and never below reportFloor, time
  // enough for one exchange with the Console (finalReportTime).
  Dur reportFloor = seconds(5);
  Dur endMargin = seconds(2);
  Dur minPoll = seconds(2);
  Dur maxPoll = seconds(30);
  Dur defaultPoll = seconds(5);
  Dur minSilence = seconds(30);
  Dur defaultLength = hours(1);
  Dur maxLength = hours(2);

  // The desktop's proxy plan for one server (net/proxy.h): a fresh answer is
  // trusted for desktopPlanLife; when a later lookup fails or runs out of
  // time, the last good plan serves for up to desktopPlanKeep after it was
  // made (a session's longest life), and without one the failure is
  // remembered for half of desktopPlanLife.
  Dur desktopPlanLife = seconds(60);
  Dur desktopPlanKeep = hours(2);

  // Verified download.
  Dur downloadConnect = seconds(15);
  Dur downloadTLS = seconds(15);
  Dur downloadHeaders = seconds(30);
  Dur downloadOverall = seconds(600);

  // Unpacking: each of hdiutil attach, ditto and the AppImage's extraction.
  Dur unpackTool = seconds(300);
  Dur detachTry = seconds(30);

  // System facts (sw_vers).
  Dur factTool = seconds(10);

  // A process listing (ps, pgrep): one that has not answered by then counts
  // as failed. Not scaled, like killPass: a loaded machine's ps is not faster
  // for a test's shrunken times.
  Dur listingLimit = seconds(3);

  // Launch and ID capture.
  Dur relayWait = seconds(90);
  Dur relayCheck = seconds(1);
  Dur idPause = seconds(2);
  Dur idQueryLimit = seconds(20);
  Dur idOutputGrace = seconds(2);

  // Teardown.
  Dur killPause = milliseconds(100);
  // A whole kill pass over one directory, its listings included. With the
  // last listing after it (listingLimit), reportFloor and endMargin it fits
  // shutdownWait, so that the final report is still sent.
  Dur killPass = seconds(7);
  Dur scratchMaxAge = hours(3);

  // The window's permission screen: one screen-recording answer from a child.
  Dur permQuery = seconds(1);

  // Start-up: how long a start that finds the instance lock held waits for it
  // before it says the program is already open (an instance that is quitting,
  // its run's teardown and final report included, then its watchdog's
  // recovery, as when macOS quits and reopens the program), and how often it
  // tries the lock meanwhile.
  Dur lockWait = seconds(10);
  Dur lockCheck = milliseconds(100);

  // Every duration multiplied by `factor` (> 0), but the two limits that
  // guard against a hung tool (listingLimit, killPass). Every field is a
  // duration and is listed once in timings.cpp; the build fails when one is
  // not.
  Timings scaled(double factor) const;
};

// The final report's time limit once the run's end has taken `elapsed` (the
// engine's stop and restore): what is left of shutdownWait after endMargin,
// at most reportTimeout, at least reportFloor.
Dur finalReportTime(const Timings& t, Dur elapsed);

// Counts that go with the timings; not scaled.
inline constexpr int kMaxFailures = 6;   // failed polls in a row that end a started session
inline constexpr int kIDQueries = 5;     // ID queries before giving up
inline constexpr int kKillListings = 50; // process listings per kill pass

}  // namespace pravel
