// Finding and loading the window module (the web view and its toolkit), so
// that only the window mode pays for it.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "ui/webview.h"

namespace pravel {

// The module's file name; it is installed beside the executable.
inline constexpr const char* kUIModuleFile = "morvik-pravel-ui.so";

// The window module's dlopen handle, loaded on the first call from the
// directory of the running executable (never through a search path) and kept
// for the process's life. Failure is an error naming the file and the
// loader's reason. Thread-safe.
[[nodiscard]] std::pair<void*, Error> uiModule();

// The module's window factory (kWebViewFactory), from uiModule(). An error
// when the module does not load or lacks the symbol.
[[nodiscard]] std::pair<WebViewFactory, Error> uiFactory();

// The module's optional function that brings another running instance of this
// application forward: int (void), 1 when one came forward. Only the macOS
// module has it.
inline constexpr const char* kActivateRunning = "pravel_ui_activate_running";

// Brings the window of another running instance of this application forward
// through the module's kActivateRunning. False when the module does not load,
// lacks the function, or no other instance became the active application
// within half a second of the request. Main thread.
bool bringRunningForward();

// The same, from the module file at `path` (for tests, whose binaries do not
// sit beside the module). Loading the same path again gives the same factory.
[[nodiscard]] std::pair<WebViewFactory, Error> loadUIFactory(const std::string& path);

}  // namespace pravel
