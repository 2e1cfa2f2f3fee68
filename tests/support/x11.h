// Acting as the user on the X display of the tests ($DISPLAY, Xvfb): closing a
// window through its close button's message, looking at it, typing into it.
// libX11 and libXtst are loaded at run time, so test binaries that never touch
// a display do not link them.
#pragma once

#include <string>
#include <vector>

namespace pravel::test {

// Opens one connection to the display and keeps it for the process's life.
// An X server such as Xvfb resets whenever its last client leaves, and a
// program that connects during the reset fails to; a test that starts
// programs with windows one after the other calls this first. False when
// there is no display.
bool keepDisplayOpen();

// Sends the window manager's "delete window" message (what the close button
// sends) to every top-level window titled `title`. Returns how many windows
// got it; 0 also when there is no display.
int closeWindowTitled(const std::string& title);

// Top-level windows titled `title` that are mapped (shown).
int shownWindowsTitled(const std::string& title);

// The colours (0xRRGGBB), row by row, of the `w` by `h` pixels from (x, y)
// inside the first shown window titled `title`; empty when there is no such
// window or the area is not inside it.
std::vector<long> pixelsOf(const std::string& title, int x, int y, int w, int h);

// Gives the keyboard to the first shown window titled `title` and types
// `text` on the keyboard (XTest): letters, digits, blank and ".",
// with "\t" for Tab and "\n" for Return. False when the window or the
// keyboard extension is missing or a character cannot be typed.
bool typeInto(const std::string& title, const std::string& text);

}  // namespace pravel::test
