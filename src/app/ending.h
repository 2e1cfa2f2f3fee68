// The one way out of the process. Every path that ends the program once it
// runs (the entry point with the start-up's status, the signal thread, the
// failure guards, the at-exit hook, the window's quit action) ends it through
// endProcess: the controller is shut down once, the output is flushed, and the
// first status given is the process's.
#pragma once

#include <functional>
#include <string>

namespace pravel {

// Gives the ending its shutdown: the action that ends a live session within
// its bound (the controller's Shutdown). Armed once the controller exists;
// an ending before that has nothing to shut down.
void armEnding(std::function<void()> shutdown);

// Ends the process with `status`. The first call runs the armed shutdown, if
// any, flushes standard output and the C streams, writes `lastLine` (when not
// empty) to standard error in one write, and calls _exit(status): C
// at-exit handlers and static destructors do not run. Every later call, and
// any made while the first is under way, does nothing and never returns: it
// waits for the first caller, which is ending the process with its own
// status. So a signal's 130 claimed first stands against the main thread's 0
// that follows when the shutdown ends the front end. Safe on any thread, in
// a C at-exit handler too.
[[noreturn]] void endProcess(int status, const std::string& lastLine = "");

}  // namespace pravel
