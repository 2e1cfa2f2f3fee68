// The text mode (-cli): a short dialogue on standard input and output that
// asks for the four fields of a help request, submits it, prints each new
// screen as a line or two of Italian text, and ends the request on "q".
//
// Its pieces: the form (cli_form.h), how views print (cli_screens.h), the
// inbox where views and lines meet the dialogue (cli_inbox.h) and the line
// reader (cli_input.h). The dialogue itself, in cli.cpp, runs in three parts:
// the form, the wait for acceptance, and the watch.
#pragma once

#include <istream>
#include <ostream>

#include "app/cli_form.h"
#include "app/cli_inbox.h"
#include "app/cli_input.h"
#include "app/cli_screens.h"
#include "base/signal.h"
#include "session/controller.h"

namespace pravel {

// Runs the dialogue: returns when the request reached a final screen, or when
// input ended before a request was sent. Binds the controller's renderer (so a
// controller serves one dialogue); it keeps writing to `out` if the controller shows views after the
// return, so `out` must outlive the controller's use of it (standard output
// does).
//
// The line reader (startLineReader) reads `in` and may outlive the call: it
// stops at its next line after the return, or at the end of input, and then
// fires `readerEnded`. `in` is the reader's alone until then.
void runCLI(Controller& c, std::istream& in, std::ostream& out);
void runCLI(Controller& c, std::istream& in, std::ostream& out, Signal readerEnded);

}  // namespace pravel
