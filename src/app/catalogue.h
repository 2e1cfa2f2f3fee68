// The message catalogue: every Italian text of the application shell. It
// holds the sentences for message codes (the Message and Notice of a view),
// the text mode's own lines, the start-up's diagnostics and the usage
// listing, and the characters that typed input must lose.
//
// Texts are sentences without their layout: the front end that prints one
// adds the blank lines, indents and line ends around it. "{}" marks where a
// value goes; `fill` puts the values in.
//
// Everything here is constant or built before `main` runs and only read
// afterwards, so any thread may use it without locking.
//
// The page of the window mode keeps its own table (web/page.html); the texts
// the two share are held equal by tests/app/page_texts_test.cpp. Libraries
// below the shell (console, engine, run state, the network and window
// modules) do not link the shell: the details they put into their errors are
// written where the error is made.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace pravel {

// Code -> text. Every code with a sentence, and which page texts go with
// it, is listed once in tests/texts.json, which the tests hold this table to.
const std::map<std::string, std::string, std::less<>>& messages();
// The text for `code`, or an empty text for a code the catalogue lacks.
std::string_view message(std::string_view code);

// Code -> text for an error view without a request code, where the code's
// own sentence would not fit such a view.
const std::map<std::string, std::string, std::less<>>& messagesWithoutCode();
// The sentence of an error view with message `code` and request code
// `requestCode` ("" when the view has none): the code-less sentence when
// there is no request code and the code has one, else the code's own; for a
// code without a sentence, the generic one, naming the request code when
// there is one (kNotStarted) and without it otherwise (kNotStartedNoCode).
std::string errorSentence(std::string_view code, std::string_view requestCode);

// `text` with each "{}" replaced, in order, by the next of `values`; a "{}"
// beyond the last value stays as it is. The values are inserted as they are
// and never searched for "{}" themselves, so a value from outside (a
// technician's name, a request code) cannot change what follows it.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

// The front ends' own texts, by where they appear.
namespace texts {

// The text mode's greeting, before the form.
extern const std::string_view kTitle;   // the program's name and purpose
extern const std::string_view kNotice;  // {} = the notice's sentence
extern const std::string_view kIntro;

// The form (see cliFields).
extern const std::string_view kNameLabel;
extern const std::string_view kCompanyLabel;
extern const std::string_view kContactLabel;
extern const std::string_view kContactHint;
extern const std::string_view kProblemLabel;
extern const std::string_view kBounds;   // {} = min, {} = max, in code points
extern const std::string_view kNoInput;  // input ended before a request was sent

// The views, by screen.
extern const std::string_view kSending;
extern const std::string_view kWaitCode;  // {} = the request code
extern const std::string_view kWaitNoCode;  // the same, for a view without a request code
extern const std::string_view kWaitHold;
extern const std::string_view kOutOfHours;
extern const std::string_view kConnecting;   // {} = the technician
extern const std::string_view kConnectingNoName;  // the same, for a view without the technician's name
extern const std::string_view kLive;         // {} = the technician, {} = kLiveEnds or nothing
extern const std::string_view kLiveNoName;   // {} = kLiveEnds or nothing; without the technician's name
extern const std::string_view kLiveEnds;     // {} = local "HH:MM"
extern const std::string_view kOffline;
extern const std::string_view kNoTechnician;  // {} = the request code
extern const std::string_view kNoTechnicianNoCode;  // the same, for a view without a request code
extern const std::string_view kError;         // {} = the error's sentence
extern const std::string_view kNotStarted;    // {} = the request code; for codes without a sentence
extern const std::string_view kNotStartedNoCode;  // the same, for a view without a request code

// The watch, once the request is filed.
extern const std::string_view kWatchHint;

// Start-up diagnostics (after "morvik-pravel: ").
extern const std::string_view kNoStateDir;     // {} = the error
extern const std::string_view kStateDirTaken;  // {} = the directory
extern const std::string_view kAlreadyOpen;    // another instance holds the lock
extern const std::string_view kLockUnusable;   // the lock file cannot be used; the reason goes apart
extern const std::string_view kLeftovers;      // {} = the error
extern const std::string_view kNoReaper;       // {} = the error
extern const std::string_view kBadConsoleURL;  // {} = the error
extern const std::string_view kInternalError;

// The window mode's diagnostics, and its refusal of a page call.
extern const std::string_view kWindowNotOpened;
extern const std::string_view kWindowNotReady;
extern const std::string_view kBadArguments;

// A malformed command line (after "morvik-pravel: ", before the usage listing).
extern const std::string_view kFlagSyntax;   // {} = the argument as given
extern const std::string_view kFlagUnknown;  // {} = the flag's name, without dashes
extern const std::string_view kFlagValue;    // {} = the value, {} = the flag's name

// The usage listing.
extern const std::string_view kUsage;  // the heading line
extern const std::string_view kHelpReap;
extern const std::string_view kHelpVersion;
extern const std::string_view kHelpCli;
extern const std::string_view kHelpProbe;
extern const std::string_view kHelpScreenPerm;

}  // namespace texts

// Characters that must not survive in typed text: C0 controls, delete,
// zero-width characters and marks, line and paragraph separators,
// directional embeddings, overrides and isolates.
struct CharRange {
  char32_t lo, hi;  // inclusive
};
inline constexpr CharRange ctrlChars[] = {
    {0x0000, 0x001F}, {0x007F, 0x007F}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069},
};
bool isCtrlChar(char32_t cp);

}  // namespace pravel
