// Facts of a Linux desktop the shell reports or warns about.
#pragma once

#include <string>
#include <string_view>

namespace pravel {

// The PRETTY_NAME value of an os-release text (one NAME=value per line, the
// value possibly in double or single quotes with backslash escapes in double
// quotes), or "" when there is none or it is empty.
std::string prettyName(std::string_view osRelease);

// PRETTY_NAME from "/etc/os-release", else from "/usr/lib/os-release", else
// exactly "Linux".
std::string linuxOSName();

// Whether the desktop session is Wayland, from the values of XDG_SESSION_TYPE
// and WAYLAND_DISPLAY (null when unset): XDG_SESSION_TYPE is "wayland" (any
// letter case), or WAYLAND_DISPLAY is set and not empty.
bool waylandSession(const char* sessionType, const char* waylandDisplay);

}  // namespace pravel
