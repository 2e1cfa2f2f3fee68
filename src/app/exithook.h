// The at-exit hook: when something other than the program's own exit paths
// ends the process through the C library's exit (for instance the windowing
// layer terminating the application), the hook still ends a live session.
#pragma once

#include <functional>

namespace pravel {

// Stores `f` in the process-wide slot and registers the C at-exit handler,
// which calls goAtExit. Call once, from the main thread.
void installExitHook(std::function<void()> f);

}  // namespace pravel

extern "C" {
// Registers a handler with atexit() whose only action is to call goAtExit().
void pravel_installAtExit(void);
// Runs the stored hook if there is one; does nothing otherwise.
void pravel_goAtExit(void);
}
