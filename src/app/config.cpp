#include "app/config.h"

#ifndef PRAVEL_VERSION
#define PRAVEL_VERSION "0.1.1"
#endif
#ifndef PRAVEL_CONSOLE_URL
#define PRAVEL_CONSOLE_URL "https://console.morvik.it"
#endif

namespace pravel {

Config builtinConfig() {
  Config c;
  c.consoleURL = PRAVEL_CONSOLE_URL;
  c.version = PRAVEL_VERSION;
  c.artifacts = builtinArtifacts();
  c.platformKey = buildPlatformKey();
  return c;
}

}  // namespace pravel
