#include "app/cli_screens.h"

#include "app/catalogue.h"
#include "app/cli_form.h"
#include "base/timefmt.h"

namespace pravel {

bool terminalScreen(std::string_view screen) {
  return screen == "end" || screen == "none" || screen == "error";
}

std::string viewKey(const View& v) {
  // The two flags last and in a fixed form, so that no technician name can
  // make two different views share a key.
  return v.Screen + "|" + v.Message + "|" + v.Technician + "|" + (v.Offline ? "offline" : "online") + "|" +
         (v.OfficeOpen ? "open" : "closed");
}

namespace {

std::string line(std::string_view text) { return std::string(text) + "\n"; }

std::string viewText(const View& raw) {
  // Code, technician and field names come from the Console: cleaned like
  // typed text, so that no control character reaches the terminal.
  View v = raw;
  v.Code = cliClean(v.Code);
  v.Technician = cliClean(v.Technician);
  for (auto& f : v.Fields) f = cliClean(f);
  const std::string& s = v.Screen;
  // A code or name that is empty once cleaned gives the sentence without it,
  // never an empty slot.
  if (s == "sending") return line(texts::kSending);
  if (s == "wait") {
    std::string t = "\n" + line(v.Code.empty() ? std::string(texts::kWaitNoCode) : fill(texts::kWaitCode, {v.Code})) +
                    line(texts::kWaitHold);
    if (!v.OfficeOpen) t += line(texts::kOutOfHours);
    return t;
  }
  if (s == "connecting")
    return line(v.Technician.empty() ? std::string(texts::kConnectingNoName) : fill(texts::kConnecting, {v.Technician}));
  if (s == "live") {
    if (v.Offline) return line(texts::kOffline);
    std::string ends;
    if (auto t = parseRFC3339(v.ExpiresAt)) ends = fill(texts::kLiveEnds, {localHourMinute(*t)});
    return line(v.Technician.empty() ? fill(texts::kLiveNoName, {ends}) : fill(texts::kLive, {v.Technician, ends}));
  }
  if (s == "form") {
    std::string t(message("invalid"));
    for (size_t i = 0; i < v.Fields.size(); ++i) t += (i ? ", " : " ") + v.Fields[i];
    return line(t);
  }
  if (s == "none") return line(v.Code.empty() ? std::string(texts::kNoTechnicianNoCode) : fill(texts::kNoTechnician, {v.Code}));
  if (s == "error") return line(fill(texts::kError, {errorSentence(v.Message, v.Code)}));
  if (s == "end") return line(message(v.Message));
  return v.Offline ? line(texts::kOffline) : "";
}

}  // namespace

void printView(std::ostream& out, const View& v) { out << viewText(v); }

}  // namespace pravel
