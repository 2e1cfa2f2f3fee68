// JSON forms of the Console's records.
//
// Written: Request and Host with every key, also when empty; Report with
// "status" always and "rustdesk_id" and "detail" only when not empty, the
// detail cut to 250 bytes. Invalid UTF-8 in a text is written as U+FFFD, so
// encoding never fails.
//
// Read: the body must be one JSON object. Unknown keys are ignored; a missing
// key or a null leaves the field empty; a value of another JSON type makes the
// whole answer invalid, as does an "expires_at" that is not an RFC 3339 time.
#include "console/records.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace pravel {

// The statuses' sentinels are defined where an answer is classified
// (client.cpp); this one wraps every ValidationError made here.
const Error ErrValidation = Error::sentinel("validation");

bool Status::terminal() const { return status != "pending" && status != "active"; }

namespace {

using json = nlohmann::ordered_json;

constexpr size_t kDetailMax = 250;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<json> parseObject(std::string_view body) {
  json j = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

bool readString(const json& o, const char* key, std::string& out) {
  const json* v = member(o, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool readBool(const json& o, const char* key, bool& out) {
  const json* v = member(o, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

// Seconds (fractions allowed) to nanoseconds, truncated toward zero; values
// beyond the range of a duration stop at its ends.
Dur secondsToDur(double s) {
  double ns = std::trunc(s * 1e9);
  constexpr double kMax = 9.2e18;
  if (ns >= kMax) return Dur::max();
  if (ns <= -kMax) return Dur::min();
  return Dur(static_cast<Dur::rep>(ns));
}

// The first `max` bytes of `s`, without the last character when the cut
// would split it (so the result stays valid UTF-8 when `s` is).
std::string cutBytes(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
  if ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n = max;  // not UTF-8 anyway: plain byte cut
  return s.substr(0, n);
}

}  // namespace

std::string encodeRequest(const Request& r) {
  json host = json::object();
  host["hostname"] = r.host.hostname;
  host["os"] = r.host.os;
  host["arch"] = r.host.arch;
  host["app_version"] = r.host.appVersion;
  json j = json::object();
  j["name"] = r.name;
  j["company"] = r.company;
  j["contact"] = r.contact;
  j["problem"] = r.problem;
  j["host"] = std::move(host);
  return dump(j);
}

std::string encodeReport(const Report& r) {
  json j = json::object();
  j["status"] = r.status;
  if (!r.rustdeskID.empty()) j["rustdesk_id"] = r.rustdeskID;
  if (!r.detail.empty()) j["detail"] = cutBytes(r.detail, kDetailMax);
  return dump(j);
}

std::pair<Created, Error> decodeCreated(std::string_view body) {
  Created c;
  auto j = parseObject(body);
  if (!j) return {Created{}, Error::make("risposta non è un oggetto JSON")};
  bool ok = readString(*j, "session_id", c.sessionID) && readString(*j, "token", c.token) &&
            readString(*j, "code", c.code);
  if (ok) {
    if (const json* v = member(*j, "poll_every")) {
      if (v->is_number())
        c.pollEvery = secondsToDur(v->get<double>());
      else
        ok = false;
    }
  }
  if (!ok) return {Created{}, Error::make("risposta con un campo di tipo errato")};
  return {c, Error()};
}

std::pair<Status, Error> decodeStatus(std::string_view body) {
  Status s;
  auto j = parseObject(body);
  if (!j) return {Status{}, Error::make("risposta non è un oggetto JSON")};
  bool ok = readString(*j, "status", s.status) && readString(*j, "technician", s.technician) &&
            readBool(*j, "office_open", s.officeOpen);
  if (ok) {
    if (const json* v = member(*j, "expires_at")) {
      std::optional<WallTime> t;
      if (v->is_string()) t = parseRFC3339(v->get_ref<const std::string&>());
      if (t)
        s.expiresAt = t;
      else
        ok = false;
    }
  }
  if (ok) {
    if (const json* v = member(*j, "start")) {
      Start st;
      if (v->is_object() && readString(*v, "relay", st.relay) && readString(*v, "key", st.key) &&
          readString(*v, "password", st.password))
        s.start = std::move(st);
      else
        ok = false;
    }
  }
  if (!ok) return {Status{}, Error::make("risposta con un campo non valido")};
  return {s, Error()};
}

Error validationError(std::string_view body) {
  ValidationFields vf;
  if (auto j = parseObject(body)) {
    // Whatever of the two keys can be read is used; the rest is ignored.
    if (const json* errs = member(*j, "errors"); errs && errs->is_object()) {
      for (const auto& [name, msgs] : errs->items()) {
        auto& list = vf.fields[name];
        if (!msgs.is_array()) continue;
        for (const auto& m : msgs)
          if (m.is_string()) list.push_back(m.get<std::string>());
      }
    }
    if (const json* names = member(*j, "fields"); names && names->is_array()) {
      for (const auto& n : *names)
        if (n.is_string()) vf.fields.try_emplace(n.get<std::string>());
    }
  }
  return Error::withPayload("validation", ErrValidation, std::move(vf));
}

const ValidationFields* validationFields(const Error& err) { return err.payload<ValidationFields>(); }

std::string rateLimitError(std::string_view body) {
  auto j = parseObject(body);
  if (!j) return "";
  std::string e;
  if (!readString(*j, "error", e)) return "";
  return e;
}

}  // namespace pravel
