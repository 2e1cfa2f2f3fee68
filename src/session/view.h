// The screen record that the controller publishes and both front ends render,
// and the two small rules the polling uses (`clamp`, `silence`).
//
// A View carries only codes and facts, never display text: the front ends
// translate message codes. It is a plain value, copied wherever it goes.
#pragma once

#include <string>
#include <vector>

#include "base/timings.h"

namespace pravel {

struct View {
  std::string Screen;      // "form", "sending", "wait", "connecting", "live", "end", "none", "error"
  std::string Code;        // request code to quote on the phone
  std::string Technician;  // display name of the technician
  bool OfficeOpen = false;
  std::string ExpiresAt;  // RFC 3339, whole seconds, local offset
  std::string StartedAt;  // RFC 3339
  std::string EndedAt;    // RFC 3339
  std::string Message;    // a message code
  std::vector<std::string> Fields;  // form fields the Console rejected
  bool Offline = false;             // the last poll failed
  std::string Notice;               // standing notice code

  bool operator==(const View&) const = default;
};

// The JSON form, keys in field order: "screen" always, "office_open" always
// (also when false), "offline" only when true, every other key only when not
// empty. Never fails: texts that are not valid UTF-8 are written with U+FFFD
// in place of the bad bytes.
std::string viewJSON(const View& v);

// The poll interval to use from the Console's suggestion: `defaultPoll` when
// the suggestion is 0 or negative, else bounded to [minPoll, maxPoll].
Dur clamp(Dur interval, const Timings& t);
// How long the Console may stay silent during a running session: the larger of
// `minSilence` and three poll intervals.
Dur silence(Dur poll, const Timings& t);

}  // namespace pravel
