// The text mode's dialogue as the tests type it and read it back: the
// answers one user gives to the form, and the lines of the watch that the
// tests wait for. The program's own texts live in app/catalogue.h; these are
// what a terminal shows of them.
#pragma once

#include <string>

namespace pravel::test {

// The form's four answers, one line each, as typed.
inline const std::string kFormAnswers = "Mario Rossi\nRossi Srl\n+39 02 1234567\nstampante\n";
// The line under a filed request that says how to end it.
inline const std::string kWatchLine = "Scrivi q e premi Invio per terminare (oppure Ctrl+C).\n";
// How the live session's line begins.
inline const std::string kLivePrefix = "SESSIONE ATTIVA: ";

}  // namespace pravel::test
