// The two front ends and the window probe, as the start-up sees them.
#pragma once

#include <memory>

#include "app/cli.h"
#include "app/config.h"
#include "session/controller.h"

namespace pravel {

// The window mode: returns when the window is closed or could not be opened
// (then it has written its own message).
void runWindow(const std::shared_ptr<Controller>& ctl, const Config& cfg);

// -probe: 0 when the window module loads, else one line on standard error and 1.
int probeWindow();

}  // namespace pravel
