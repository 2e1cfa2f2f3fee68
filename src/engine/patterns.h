// The three patterns (RE2 syntax) the engine reads RustDesk's output and files
// with. Compiled once, shared read-only by every thread.
#pragma once

#include <re2/re2.h>

namespace pravel {

// A RustDesk ID: a whole line of 6 to 12 ASCII digits (RustDesk prints the ID
// alone on a line of its standard output); the first such line.
const RE2& idPattern();
// A line of the secrets file that begins with a non-empty quoted password.
const RE2& passwordPattern();
// A line of the secrets file that begins with the relay's key confirmation.
const RE2& keyConfirmedPattern();

}  // namespace pravel
