// How the text mode shows a view: the lines printed for each screen, and the
// key that decides whether a view is printed again.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "session/view.h"

namespace pravel {

// "end", "none" and "error".
bool terminalScreen(std::string_view screen);

// What decides whether a view is printed again: Screen, Message, Technician,
// Offline and OfficeOpen (the "wait" screen gains its out-of-hours line when
// the Console's office_open turns false). Other fields never cause a reprint.
std::string viewKey(const View& v);

// Prints one view as the text mode shows it (nothing for some screens). The
// Console's texts in it (code, technician, field names) are printed cleaned
// with cliClean.
void printView(std::ostream& out, const View& v);

}  // namespace pravel
