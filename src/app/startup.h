// The start-up routine: flags, internal modes, state directory and lock,
// recovery, reaper, Console client, controller, guards, front end, shutdown.
#pragma once

#include "app/config.h"

namespace pravel {

// Returns the status of an ending before the controller exists (the internal
// modes, the usage, the refusals and start failures); the caller ends the
// process with it at once through endProcess (app/ending.h). Once the
// controller exists it never returns: every way out, the front end's end
// with 0 included, is endProcess.
int startup(const Config& cfg, int argc, char** argv);

}  // namespace pravel
