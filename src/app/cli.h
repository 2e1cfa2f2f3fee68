// The text mode (-cli): a short dialogue on standard input and output that
// asks for the four fields of a help request, submits it, prints each new
// screen as a line or two of Italian text, and ends the request on "q".
#pragma once

#include <deque>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/signal.h"
#include "session/controller.h"
#include "session/view.h"

namespace pravel {

// One field of the form; `min` and `max` bound its length in code points.
struct cliField {
  std::string key;
  std::string label;
  std::string hint;  // may be empty
  size_t min;
  size_t max;
  // True when the code-point count of `s` (a bad byte counting as one) lies
  // in [min, max].
  bool valid(std::string_view s) const;
};

// name, company, contact, problem, in the order they are asked.
const std::vector<cliField>& cliFields();

// Replaces each run of control, zero-width and directional characters by one
// blank, then joins the words between runs of Unicode white space with single
// blanks. Bad UTF-8 bytes are kept as they are.
std::string cliClean(std::string_view s);

// "end", "none" and "error".
bool terminalScreen(std::string_view screen);

// What decides whether a view is printed again: Screen, Message, Technician,
// Offline and OfficeOpen (the "wait" screen gains its out-of-hours line when
// the Console's office_open turns false). Other fields never cause a reprint.
std::string viewKey(const View& v);

// The rule of the view queue between the render callback and the dialogue:
// appends `v` unless kViewQueue views are already waiting; a view on a final
// screen is appended even then, since the dialogue waits for it to return.
// True when appended.
inline constexpr size_t kViewQueue = 16;
bool offerView(std::deque<View>& queue, const View& v);

// Prints one view as the text mode shows it (nothing for some screens). The
// Console's texts in it (code, technician, field names) are printed cleaned
// with cliClean.
void printView(std::ostream& out, const View& v);

// Longest input line the text mode accepts, in bytes without the line end.
inline constexpr size_t kMaxInputLine = 65535;
// Reads one line from `in` without its line end ("\n" or "\r\n"); a last line
// without a line end counts. False at the end of input, on a read error, and
// for a line longer than kMaxInputLine (the input is then treated as ended).
[[nodiscard]] bool readInputLine(std::istream& in, std::string& line);

// Runs the dialogue: returns when the request reached a final screen, or when
// input ended before a request was sent. Binds the controller's renderer (so a
// controller serves one dialogue); it keeps writing to `out` if the controller shows views after the
// return, so `out` must outlive the controller's use of it (standard output
// does).
//
// A line reader thread reads `in`; it may outlive the call (a terminal read
// cannot be interrupted): it stops at its next line after the return, or at
// the end of input, and then fires `readerEnded`. `in` must stay valid until
// then. When `in` is std::cin, file descriptor 0 is read directly (not through
// stdio), so that a read waiting for the user holds no stdio lock.
void runCLI(Controller& c, std::istream& in, std::ostream& out);
void runCLI(Controller& c, std::istream& in, std::ostream& out, Signal readerEnded);

}  // namespace pravel
