// The view as the page gets it: viewJSON must always be one valid JSON object
// with the fields' values, in field order, and the render script built from it
// must be a plain script expression that is safe inside an HTML document (no
// raw "<", ">", "&", U+2028 or U+2029) and carries the same value.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/window.h"
#include "fuzz_check.h"
#include "session/view.h"

namespace {

using json = nlohmann::ordered_json;

void checkScriptSafe(std::string_view s) {
  FUZZ_CHECK(s.find_first_of("<>&") == std::string_view::npos);
  FUZZ_CHECK(s.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(s.find("\xE2\x80\xA9") == std::string_view::npos);
}

void checkView(std::string_view in) {
  auto parts = fuzz::split(in, 10);
  unsigned char flags = parts[0].empty() ? 0 : static_cast<unsigned char>(parts[0][0]);
  pravel::View v;
  v.OfficeOpen = flags & 1;
  v.Offline = flags & 2;
  v.Screen = std::string(parts[1]);
  v.Code = std::string(parts[2]);
  v.Technician = std::string(parts[3]);
  v.ExpiresAt = std::string(parts[4]);
  v.StartedAt = std::string(parts[5]);
  v.EndedAt = std::string(parts[6]);
  v.Message = std::string(parts[7]);
  v.Notice = std::string(parts[8]);
  for (auto f : fuzz::split(parts[9], 4))
    if (!f.empty() || (flags & 4)) v.Fields.emplace_back(f);

  std::string text = pravel::viewJSON(v);
  FUZZ_CHECK(fuzz::validUTF8(text));
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!j.is_discarded() && j.is_object());

  // Keys in field order; texts present only when not empty, and equal to the
  // field whenever the field is valid UTF-8 (else with U+FFFD in places).
  std::vector<std::string> keys;
  auto expectText = [&](const char* key, const std::string& value, bool always = false) {
    if (value.empty() && !always) {
      FUZZ_CHECK(!j.contains(key));
      return;
    }
    keys.push_back(key);
    FUZZ_CHECK(j.contains(key) && j[key].is_string());
    if (fuzz::validUTF8(value)) FUZZ_CHECK(j[key].get<std::string>() == value);
  };
  expectText("screen", v.Screen, true);
  expectText("code", v.Code);
  expectText("technician", v.Technician);
  keys.push_back("office_open");
  FUZZ_CHECK(j["office_open"].is_boolean() && j["office_open"].get<bool>() == v.OfficeOpen);
  expectText("expires_at", v.ExpiresAt);
  expectText("started_at", v.StartedAt);
  expectText("ended_at", v.EndedAt);
  expectText("message", v.Message);
  if (v.Fields.empty()) {
    FUZZ_CHECK(!j.contains("fields"));
  } else {
    keys.push_back("fields");
    FUZZ_CHECK(j["fields"].is_array() && j["fields"].size() == v.Fields.size());
    for (size_t i = 0; i < v.Fields.size(); ++i)
      if (fuzz::validUTF8(v.Fields[i])) FUZZ_CHECK(j["fields"][i] == v.Fields[i]);
  }
  if (v.Offline) {
    keys.push_back("offline");
    FUZZ_CHECK(j["offline"] == true);
  } else {
    FUZZ_CHECK(!j.contains("offline"));
  }
  expectText("notice", v.Notice);
  std::vector<std::string> got;
  for (const auto& [k, _] : j.items()) got.push_back(k);
  FUZZ_CHECK(got == keys);

  // The render script: the call around the escaped JSON, the same value.
  std::string script = pravel::renderScript(v);
  const std::string head = "window.pravelRender(";
  FUZZ_CHECK(script.rfind(head, 0) == 0 && script.back() == ')');
  std::string arg = script.substr(head.size(), script.size() - head.size() - 1);
  checkScriptSafe(arg);
  json back = json::parse(arg, nullptr, false);
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(back == j);
}

// scriptJSON over any JSON text: the same value, nothing unsafe left.
void checkScriptJSON(std::string_view in) {
  json j = json::parse(in.begin(), in.end(), nullptr, false);
  if (j.is_discarded()) return;
  std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string safe = pravel::scriptJSON(text);
  checkScriptSafe(safe);
  json back = json::parse(safe, nullptr, false);
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(back == j);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::text(data + 1, size - 1);
  if (data[0] & 1)
    checkScriptJSON(rest);
  else
    checkView(rest);
  return 0;
}
