// Acting as the user on the X display of the tests ($DISPLAY, Xvfb): closing a
// window through its close button's message. libX11 is loaded at run time, so
// test binaries that never touch a display do not link it.
#pragma once

#include <string>

namespace pravel::test {

// Sends the window manager's "delete window" message (what the close button
// sends) to every top-level window titled `title`. Returns how many windows
// got it; 0 also when there is no display.
int closeWindowTitled(const std::string& title);

// Top-level windows titled `title` that are mapped (shown).
int shownWindowsTitled(const std::string& title);

}  // namespace pravel::test
