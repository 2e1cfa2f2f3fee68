// RFC 3339 time stamps.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pravel {

using WallClock = std::chrono::system_clock;
using WallTime = std::chrono::time_point<WallClock, std::chrono::nanoseconds>;

WallTime wallNow();

// Whole seconds with the local zone's offset ("+01:00"), or "Z" when the local
// offset at that instant is zero. Example: 2025-03-07T14:05:09+01:00.
std::string formatLocalSeconds(WallTime t);
// UTC with "Z" and a fraction of up to nine digits without trailing zeros (no
// fraction at all when it is zero). Example: 2025-03-07T13:05:09.5Z.
std::string formatUTCNano(WallTime t);
// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"; "t" and "z" are accepted
// in either case. Returns nullopt for anything else, including invalid fields.
// Instants before 1677-09-21 or after 2262-04-11 (beyond a nanosecond count)
// give the earliest or latest time that can be held.
std::optional<WallTime> parseRFC3339(std::string_view s);

// "HH:MM" in the local zone.
std::string localHourMinute(WallTime t);

}  // namespace pravel
