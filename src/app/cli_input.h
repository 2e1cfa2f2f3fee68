// The text mode's line reader: one thread reads the input and hands each line
// to the dialogue through its inbox.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include "app/cli_inbox.h"
#include "base/signal.h"

namespace pravel {

// Longest input line the text mode accepts, in bytes without the line end.
inline constexpr size_t kMaxInputLine = 65535;
// Reads one line from `in` without its line end ("\n" or "\r\n"); a last line
// without a line end counts. False at the end of input, on a read error, and
// for a line longer than kMaxInputLine (the input is then treated as ended).
[[nodiscard]] bool readInputLine(std::istream& in, std::string& line);

// Starts the line reader on a detached thread of its own (a terminal read
// cannot be interrupted). It reads `in` line by line and hands each line to
// `inbox`, waiting until the dialogue took it; at the end of input it ends
// the inbox's input. Once the inbox is closed it stops at its next line. Then
// it fires `ended`.
//
// The reader alone reads its input. When `in` is std::cin it reads file
// descriptor 0 directly, through a buffer of its own (not through stdio), so
// that a read waiting for the user holds no stdio lock. Any other `in` is
// handed over to the reader: nothing else may read it, and it must stay
// valid, until `ended` fires.
void startLineReader(std::shared_ptr<Inbox> inbox, std::istream& in, Signal ended);

}  // namespace pravel
