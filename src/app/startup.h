// The start-up routine: flags, internal modes, state directory and lock,
// recovery, reaper, Console client, controller, guards, front end, shutdown.
// Returns the process exit status; the caller ends the process with it at once
// (without running C at-exit handlers).
#pragma once

#include "app/config.h"

namespace pravel {

int startup(const Config& cfg, int argc, char** argv);

}  // namespace pravel
