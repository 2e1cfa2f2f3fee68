// Termination signals. SIGINT, SIGTERM and SIGHUP are blocked in every thread
// (call blockTerminationSignals before any thread starts) and taken by one
// thread with sigwait, so they never end the process by their default action.
#pragma once

#include <functional>

namespace pravel {

// Blocks SIGINT, SIGTERM, SIGHUP (and ignores SIGPIPE) in the calling thread;
// threads started afterwards inherit the mask.
void blockTerminationSignals();

// Gives SIGINT, SIGTERM and SIGHUP their default actions back in the calling
// thread: for the reaper, which has no signal thread and must end at logout.
void unblockTerminationSignals();

// Starts a detached thread that waits for the first of the three signals and
// runs `onSignal` once. Signals that arrive later stay blocked and change nothing.
void startSignalThread(std::function<void()> onSignal);

}  // namespace pravel
