// Reopening the program from its permission screen. macOS applies a Screen
// Recording permission that is turned on while the program runs to new
// processes only, and offers its own "Quit & Reopen"; when the status still
// reads "not granted" after System Settings, the page offers the same (the
// decision and its sources: docs/macos.md, "Permissions").
#pragma once

#include <string>

#include "app/permissions.h"

namespace pravel {

// The application bundle whose executable `exe` is: "/A/Morvik Pravel.app"
// for "/A/Morvik Pravel.app/Contents/MacOS/Morvik Pravel"; "" when `exe` does
// not end in "<name>.app/Contents/MacOS/<file>".
std::string bundleOf(const std::string& exe);

// `p`, able to reopen the program when `bundle` is not empty: its status says
// so (PermRecord::reopen), and p.reopen starts `openTool` with "-n" and
// `bundle` (a new instance although this one runs; it waits for this
// instance's lock, Timings::lockWait, while this one quits). reopen never
// waits for the tool and answers whether it was started; UI thread. With an
// empty `bundle`, `p` unchanged (no reopen).
Permissions withReopen(Permissions p, const std::string& openTool, const std::string& bundle);

}  // namespace pravel
