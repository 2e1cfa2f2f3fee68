// The teardown of a run as this program's platform performs it: the system
// tools and timings of the configuration, the platform profile's release of a
// left-over mount, and the check for other RustDesk processes. Shared by the
// engine's Stop, the recovery at start-up and the reaper.
#pragma once

#include <memory>
#include <string>

#include "base/timings.h"
#include "base/tools.h"
#include "engine/profile.h"
#include "runstate/teardown.h"

namespace pravel {

// `profile` may be null (no preparation path for this platform): nothing is
// then ever mounted, so there is nothing to release.
Teardown platformTeardown(const Tools& tools, const Timings& timings,
                          std::shared_ptr<const PlatformProfile> profile);

}  // namespace pravel
