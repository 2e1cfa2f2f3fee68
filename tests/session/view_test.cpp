// The View's JSON form, the poll rules and the error classification.
#include <gtest/gtest.h>

#include <set>

#include "console/records.h"
#include "engine/errors.h"
#include "engine/order.h"
#include "net/http.h"
#include "net/loader.h"
#include "session/codes.h"
#include "session/view.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;

TEST(ViewJSON, KeysInOrderWithOmissions) {
  View full;
  full.Screen = "end";
  full.Code = "K7-42";
  full.Technician = "Anna";
  full.OfficeOpen = true;
  full.ExpiresAt = "2025-03-07T16:05:09+01:00";
  full.StartedAt = "2025-03-07T14:05:09+01:00";
  full.EndedAt = "2025-03-07T14:35:00+01:00";
  full.Message = "stopped_by_you";
  full.Fields = {"name", "contact"};
  full.Offline = true;
  full.Notice = "wayland";

  View onlyScreen;
  onlyScreen.Screen = "form";

  View offlineOff = full;
  offlineOff.Offline = false;
  offlineOff.Fields.clear();
  offlineOff.Notice.clear();

  struct Case {
    const char* name;
    View v;
    const char* json;
  } cases[] = {
      {"only the screen: office_open is written even when false", onlyScreen,
       R"({"screen":"form","office_open":false})"},
      {"every field, in field order", full,
       R"({"screen":"end","code":"K7-42","technician":"Anna","office_open":true,)"
       R"("expires_at":"2025-03-07T16:05:09+01:00","started_at":"2025-03-07T14:05:09+01:00",)"
       R"("ended_at":"2025-03-07T14:35:00+01:00","message":"stopped_by_you","fields":["name","contact"],)"
       R"("offline":true,"notice":"wayland"})"},
      {"offline false, empty fields and notice are left out", offlineOff,
       R"({"screen":"end","code":"K7-42","technician":"Anna","office_open":true,)"
       R"("expires_at":"2025-03-07T16:05:09+01:00","started_at":"2025-03-07T14:05:09+01:00",)"
       R"("ended_at":"2025-03-07T14:35:00+01:00","message":"stopped_by_you"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(viewJSON(c.v), c.json) << c.name;
}

TEST(ViewJSON, BadBytesFromTheConsoleDoNotBreakTheView) {
  View v;
  v.Screen = "connecting";
  v.Technician = std::string("Ann\xff") + "a";
  EXPECT_EQ(viewJSON(v), "{\"screen\":\"connecting\",\"technician\":\"Ann\xEF\xBF\xBD" "a\",\"office_open\":false}");
}

TEST(PollRules, ClampAndSilence) {
  Timings t;
  struct ClampCase {
    Dur in, want;
  } clamps[] = {
      {0s, 5s}, {-1s, 5s}, {1s, 2s}, {2s, 2s}, {12500ms, 12500ms}, {31s, 30s}, {500ms, 2s},
  };
  for (auto c : clamps) EXPECT_EQ(clamp(c.in, t), c.want) << c.in.count();

  struct SilenceCase {
    Dur poll, want;
  } silences[] = {{2s, 30s}, {10s, 30s}, {12s, 36s}, {30s, 90s}};
  for (auto c : silences) EXPECT_EQ(silence(c.poll, t), c.want) << c.poll.count();

  // The bounds come from the timings, so shrunken timings shrink them.
  Timings small = t.scaled(0.01);
  EXPECT_EQ(clamp(0s, small), 50ms);
  EXPECT_EQ(clamp(1ms, small), 20ms);
  EXPECT_EQ(silence(20ms, small), 300ms);
}

// Every sentinel of the table gives its own text, also wrapped: no row is
// shadowed by another. Which codes there are is listed once, in
// tests/texts.json, which tests/app/slots_test.cpp holds the table to.
TEST(Code, EverySentinelOfTheTableGivesItsText) {
  std::set<std::string> seen;
  for (const Error& row : codeTable()) {
    EXPECT_TRUE(seen.insert(row.text()).second) << row.text() << " is in the table twice";
    EXPECT_EQ(code(row), row.text());
    EXPECT_EQ(code(wrap(row, "some detail")), row.text());
  }
  for (const char* c : {"rustdesk_agent_running", "relay_key_mismatch", "relay_unreachable"})
    EXPECT_TRUE(seen.count(c)) << c;
}

TEST(Code, Classification) {
  struct Case {
    const char* name;
    Error err;
    const char* want;
  } cases[] = {
      {"wrapped download failure", wrap(ErrDownloadFailed, wrap(ErrSHA256Mismatch, "abc")), "download_failed"},
      {"the program's own fault", ErrInternal, "internal_error"},
      {"the program's own fault, wrapped", wrap(ErrInternal, "x"), "internal_error"},
      // Only the identity counts: a foreign text that reads the same is no fault of ours.
      {"a text that only reads internal_error", Error::make("internal_error"), "network"},
      {"connection failure", Error::make("dial tcp: connection refused"), "network"},
      {"first in table order wins", join({wrap(ErrDownloadFailed, "x"), wrap(ErrServer, "http 500")}), "server_error"},
      {"start block", wrap(ErrInvalidStart, "relay"), "invalid_start"},
      {"libcurl refused, as the Console client reports it",
       Error::withText("console non raggiungibile: x", wrap(ErrLibcurlTooOld, "libcurl 7.64.1")), "libcurl_too_old"},
      {"a refused module, as the Console client reports it",
       Error::withText("console non raggiungibile: modulo di rete non disponibile: x", wrap(ErrUnsafeInstall, "mode of x")),
       "unsafe_install"},
      {"not in the table: stopped engine", ErrStopped, "network"},
      {"not in the table: validation", Error::withText("validation", ErrValidation), "network"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace pravel
