// The computer's facts sent with every request, and the shell's diagnostics.
#pragma once

#include <string>

#include "base/timings.h"
#include "base/tools.h"
#include "console/records.h"

namespace pravel {

// "macOS " + the trimmed output of `<sw_vers> -productVersion`, or exactly
// "macOS" when the tool cannot be run or fails.
std::string osName(const Tools& tools, Dur limit = Timings{}.factTool);

// Host name (cut to 64 code points, empty if unreadable), osName (for
// "linux/..." keys linuxOSName, from os-release) cut to 120,
// the build's architecture ("amd64" or "arm64"), the version cut to 32.
Host hostInfo(const Tools& tools, const std::string& version, const std::string& platformKey,
              Dur limit = Timings{}.factTool);

// Writes "morvik-pravel: " + text + "\n" to standard error in one write, with
// " (" + detail + ")" before the line end when `detail` is not empty. Does
// not end the process.
void fatal(const std::string& text, const std::string& detail = "");

// A failure of the window mode before its window exists: fatal(text, detail),
// then on macOS the system's alert with `text` alone (platform::showAlert),
// which returns once the user has dismissed it. A program started from the
// Finder has no standard error anyone reads; the detail (a system error, in
// English) is for whoever reads standard error. Main thread.
void fatalShown(const std::string& text, const std::string& detail = "");

}  // namespace pravel
