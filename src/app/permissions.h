// The two permissions a remote session needs on macOS (screen recording and
// Accessibility), as the window's permission screen sees them.
#pragma once

#include <functional>
#include <string>

#include "base/tools.h"

namespace pravel {

// What `pravelPerm` answers. `supported` says whether the permission screen
// applies on this platform at all.
struct PermRecord {
  bool supported = false;
  bool screen = false;  // screen recording is allowed for this process
  bool ax = false;      // this process is trusted for Accessibility
};

// {"supported":...,"screen":...,"ax":...}
std::string permJSON(const PermRecord& p);

// The System Settings addresses of the two panes.
inline constexpr const char* kPaneAx = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char* kPaneScreen =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

// `permStatus` and `openPane`. Both are called on the UI thread and return
// promptly: openPane starts the opener and never waits for it.
struct Permissions {
  std::function<PermRecord()> status;
  std::function<void(const std::string& which)> openPane;
};

// The four system queries: whether the process may record the screen and is
// trusted for Accessibility (never prompting), and the two requests that may
// make the system prompt.
struct PermQueries {
  std::function<bool()> axOK;
  std::function<void()> axAsk;
  std::function<bool()> screenOK;
  std::function<void()> screenAsk;
};

// The macOS behaviour over `q`: status is supported with q's answers; openPane
// "ax" calls axAsk and then starts `openTool` with kPaneAx as its only
// argument, "screen" likewise with screenAsk and kPaneScreen, anything else
// does nothing. A tool that cannot be started is ignored.
Permissions askingPermissions(PermQueries q, std::string openTool);

// Platforms without the permission screen: nothing supported, nothing granted,
// openPane does nothing.
Permissions noPermissions();

// The build's platform: askingPermissions over the system's C functions with
// tools.open on macOS, noPermissions elsewhere.
Permissions platformPermissions(const Tools& tools);

}  // namespace pravel
