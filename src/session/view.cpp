#include "session/view.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace pravel {

std::string viewJSON(const View& v) {
  nlohmann::ordered_json j;
  auto text = [&](const char* key, const std::string& s) {
    if (!s.empty()) j[key] = s;
  };
  j["screen"] = v.Screen;
  text("code", v.Code);
  text("technician", v.Technician);
  j["office_open"] = v.OfficeOpen;
  text("expires_at", v.ExpiresAt);
  text("started_at", v.StartedAt);
  text("ended_at", v.EndedAt);
  text("message", v.Message);
  if (!v.Fields.empty()) j["fields"] = v.Fields;
  if (v.Offline) j["offline"] = true;
  text("notice", v.Notice);
  // A technician name from the Console may hold bad bytes; the page must still
  // get a view rather than the whole render failing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Dur clamp(Dur interval, const Timings& t) {
  if (interval <= Dur::zero()) return t.defaultPoll;
  return std::clamp(interval, t.minPoll, t.maxPoll);
}

Dur silence(Dur poll, const Timings& t) { return std::max(t.minSilence, 3 * poll); }

}  // namespace pravel
