// Finding and loading the window module (the web view and its toolkit), so
// that only the window mode pays for it.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace pravel {

// The module's file name; it is installed beside the executable.
inline constexpr const char* kUIModuleFile = "morvik-pravel-ui.so";

// The window module's dlopen handle, loaded on the first call from the
// directory of the running executable (never through a search path) and kept
// for the process's life. Failure is an error naming the file and the
// loader's reason. Thread-safe.
[[nodiscard]] std::pair<void*, Error> uiModule();

}  // namespace pravel
