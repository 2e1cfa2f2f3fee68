// Everything that is fixed when the program is built, in one value. The
// product's main passes `builtinConfig()`; the twin executable used by the
// end-to-end tests builds its own from the environment.
#pragma once

#include <string>

#include "base/timings.h"
#include "base/tools.h"
#include "engine/artifacts.h"

namespace pravel {

struct Config {
  std::string consoleURL;  // Console base URL
  std::string version;     // the program's version text
  ArtifactTable artifacts;
  std::string platformKey;  // selects the artifact row and the platform profile
  Tools tools;
  Timings timings;
  // Only for tests: a CA bundle the download client trusts instead of the
  // system store, and "host:port:address" entries that pin host names to
  // loopback addresses. Empty in the product.
  std::string downloadCAFile;
  std::string downloadResolve;
  // The directory holding RustDesk's per-user IPC directory ("RustDesk-<euid>").
  // Tests give a private one, so that runs side by side never meet there.
  std::string ipcBase = "/tmp";
};

// The product's configuration.
Config builtinConfig();

}  // namespace pravel
