// The page as the X display shows it (Xvfb): whether the window titled
// "Morvik Pravel" has drawn its primary button and its form, read from pixels.
#pragma once

namespace pravel::test {

// The rows [top, bottom] of the page's primary button (red, the lowest one,
// found in a column near the left edge where its centred label does not
// reach); false when no such button is drawn.
bool primaryButtonRows(int* top, int* bottom);

// The form has been drawn by the page's script: the primary button carries its
// label (light text), which the script fills in from its text table right
// before it shows the screen and puts the focus in its first field.
bool formReady();

}  // namespace pravel::test
