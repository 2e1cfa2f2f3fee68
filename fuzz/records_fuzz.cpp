// The Console's answer bodies: one input is read as a Create answer, a Get
// answer, a 422 body and a 429 body at once. Each reading is compared with
// what a JSON parser sees in the same bytes, and every accepted record must
// survive being written out and read again unchanged.
#include <cmath>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <string>

#include "console/records.h"
#include "fuzz_check.h"

namespace {

using json = nlohmann::json;
using pravel::WallTime;

// The key's value when the object holds it and it is not null.
const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->is_null() ? nullptr : &*it;
}

bool absentOr(const json& o, const char* key, bool (json::*is)() const noexcept) {
  const json* v = member(o, key);
  return !v || (v->*is)();
}

std::string textOf(const json& o, const char* key) {
  const json* v = member(o, key);
  return v ? v->get<std::string>() : "";
}

void checkCreated(std::string_view body, const json& j) {
  auto [c, err] = pravel::decodeCreated(body);
  if (!j.is_object()) {
    FUZZ_CHECK(err);
    return;
  }
  bool typesRight = absentOr(j, "session_id", &json::is_string) && absentOr(j, "token", &json::is_string) &&
                    absentOr(j, "code", &json::is_string) && absentOr(j, "poll_every", &json::is_number);
  FUZZ_CHECK(!err == typesRight);
  if (err) return;
  FUZZ_CHECK(c.sessionID == textOf(j, "session_id"));
  FUZZ_CHECK(c.token == textOf(j, "token"));
  FUZZ_CHECK(c.code == textOf(j, "code"));
  const json* p = member(j, "poll_every");
  double ns = p ? p->get<double>() * 1e9 : 0;
  double got = static_cast<double>(c.pollEvery.count());
  // Truncated toward zero: never larger in size than the exact value, never
  // of the other sign, and within a nanosecond of it while it fits.
  FUZZ_CHECK(std::fabs(got) <= std::fabs(ns) * (1 + 1e-12) + 1);
  FUZZ_CHECK(got == 0 || (got > 0) == (ns > 0));
  if (std::fabs(ns) < 9e18) FUZZ_CHECK(std::fabs(ns) - std::fabs(got) < 1 + std::fabs(ns) * 1e-12);
}

// The shape an accepted time stamp must have.
const RE2& stampShape() {
  static const RE2 re("\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})");
  return re;
}

json encodeStatus(const pravel::Status& s) {
  json j = json::object();
  j["status"] = s.status;
  j["technician"] = s.technician;
  j["office_open"] = s.officeOpen;
  j["expires_at"] = s.expiresAt ? json(pravel::formatUTCNano(*s.expiresAt)) : json(nullptr);
  if (s.start)
    j["start"] = {{"relay", s.start->relay}, {"key", s.start->key}, {"password", s.start->password}};
  else
    j["start"] = nullptr;
  return j;
}

bool sameStatus(const pravel::Status& a, const pravel::Status& b) {
  bool sameStart = a.start.has_value() == b.start.has_value() &&
                   (!a.start || (a.start->relay == b.start->relay && a.start->key == b.start->key &&
                                 a.start->password == b.start->password));
  return a.status == b.status && a.technician == b.technician && a.officeOpen == b.officeOpen &&
         a.expiresAt == b.expiresAt && sameStart;
}

void checkStatus(std::string_view body, const json& j) {
  auto [s, err] = pravel::decodeStatus(body);
  if (!j.is_object()) {
    FUZZ_CHECK(err);
    return;
  }
  bool typesRight = absentOr(j, "status", &json::is_string) && absentOr(j, "technician", &json::is_string) &&
                    absentOr(j, "office_open", &json::is_boolean) && absentOr(j, "expires_at", &json::is_string) &&
                    absentOr(j, "start", &json::is_object);
  if (const json* st = member(j, "start"); st && st->is_object())
    typesRight = typesRight && absentOr(*st, "relay", &json::is_string) && absentOr(*st, "key", &json::is_string) &&
                 absentOr(*st, "password", &json::is_string);
  if (!typesRight) {
    FUZZ_CHECK(err);
    return;
  }
  const json* exp = member(j, "expires_at");
  bool stampOK = !exp || pravel::parseRFC3339(exp->get<std::string>()).has_value();
  FUZZ_CHECK(!err == stampOK);
  if (err) return;

  FUZZ_CHECK(s.status == textOf(j, "status"));
  FUZZ_CHECK(s.technician == textOf(j, "technician"));
  FUZZ_CHECK(s.officeOpen == (member(j, "office_open") && j["office_open"].get<bool>()));
  FUZZ_CHECK(s.terminal() == (s.status != "pending" && s.status != "active"));
  FUZZ_CHECK(s.expiresAt.has_value() == (exp != nullptr));
  if (exp) FUZZ_CHECK(RE2::FullMatch(exp->get<std::string>(), stampShape()));
  FUZZ_CHECK(s.start.has_value() == (member(j, "start") != nullptr));
  if (s.start) {
    const json& st = j["start"];
    FUZZ_CHECK(s.start->relay == textOf(st, "relay"));
    FUZZ_CHECK(s.start->key == textOf(st, "key"));
    FUZZ_CHECK(s.start->password == textOf(st, "password"));
  }

  // Written out (the time in UTC with nanoseconds) and read back: the same
  // record, the same instant.
  std::string again = encodeStatus(s).dump();
  auto [s2, err2] = pravel::decodeStatus(again);
  FUZZ_CHECK(!err2);
  FUZZ_CHECK(sameStatus(s, s2));
}

void checkValidation(std::string_view body, const json& j) {
  pravel::Error err = pravel::validationError(body);
  FUZZ_CHECK(err.is(pravel::ErrValidation));
  FUZZ_CHECK(err.text() == "validation");
  const pravel::ValidationFields* vf = pravel::validationFields(err);
  FUZZ_CHECK(vf != nullptr);
  if (!j.is_object()) {
    FUZZ_CHECK(vf->fields.empty());
    return;
  }
  size_t expected = 0;
  std::map<std::string, std::vector<std::string>> want;
  if (const json* errs = member(j, "errors"); errs && errs->is_object()) {
    for (const auto& [name, msgs] : errs->items()) {
      auto& list = want[name];
      if (msgs.is_array())
        for (const auto& m : msgs)
          if (m.is_string()) list.push_back(m.get<std::string>());
    }
  }
  if (const json* names = member(j, "fields"); names && names->is_array())
    for (const auto& n : *names)
      if (n.is_string()) want.try_emplace(n.get<std::string>());
  expected = want.size();
  FUZZ_CHECK(vf->fields.size() == expected);
  FUZZ_CHECK(vf->fields == want);
}

void checkRateLimit(std::string_view body, const json& j) {
  std::string e = pravel::rateLimitError(body);
  const json* v = j.is_object() ? member(j, "error") : nullptr;
  FUZZ_CHECK(e == (v && v->is_string() ? v->get<std::string>() : std::string()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::text(data, size);
  json j = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) j = json();  // null: "not an object" for every check
  checkCreated(body, j);
  checkStatus(body, j);
  checkValidation(body, j);
  checkRateLimit(body, j);
  return 0;
}
