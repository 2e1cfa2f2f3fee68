#include "console/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pravel {
namespace {

TEST(Records, RequestWritesEveryKeyInOrderAlsoWhenEmpty) {
  Request r;
  r.name = "Anna";
  r.host.appVersion = "0.1.1";
  EXPECT_EQ(encodeRequest(r),
            R"({"name":"Anna","company":"","contact":"","problem":"","host":{"hostname":"","os":"","arch":"",)"
            R"("app_version":"0.1.1"}})");
}

TEST(Records, RequestWithInvalidUTF8IsStillWritten) {
  Request r;
  r.name = std::string("A\xff") + "B";
  EXPECT_NE(encodeRequest(r).find("\"A\xEF\xBF\xBD" "B\""), std::string::npos);
}

TEST(Records, ReportOmitsEmptyKeysAndCutsTheDetail) {
  struct Case {
    const char* name;
    Report in;
    std::string want;
  };
  std::string ascii300(300, 'x');
  // 249 ASCII bytes and then a two-byte "è": a cut at 250 would split it.
  std::string split = std::string(249, 'a') + "\xC3\xA8" + "tail";
  std::vector<Case> cases = {
      {"cancelled only", {"cancelled", "", ""}, R"({"status":"cancelled"})"},
      {"started with id", {"started", "123456789", ""}, R"({"status":"started","rustdesk_id":"123456789"})"},
      {"failed with detail", {"failed", "", "download_failed"}, R"({"status":"failed","detail":"download_failed"})"},
      {"300-byte detail", {"failed", "", ascii300}, R"({"status":"failed","detail":")" + std::string(250, 'x') + "\"}"},
      {"cut inside a character drops it", {"failed", "", split},
       R"({"status":"failed","detail":")" + std::string(249, 'a') + "\"}"},
      {"exactly 250 bytes stay", {"stopped", "", std::string(248, 'b') + "\xC3\xA8"},
       R"({"status":"stopped","detail":")" + std::string(248, 'b') + "\xC3\xA8\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeReport(c.in), c.want) << c.name;
}

TEST(Records, CreatedDecoding) {
  struct Case {
    const char* body;
    bool ok;
    Dur poll;
    std::string id;
  };
  std::vector<Case> cases = {
      {R"({"session_id":"s1","token":"t","code":"AB12","poll_every":2.5})", true, milliseconds(2500), "s1"},
      {R"({"session_id":"s1","token":"t"})", true, Dur(0), "s1"},
      {R"({"session_id":"s1","poll_every":null})", true, Dur(0), "s1"},
      {R"({"session_id":"s1","poll_every":7})", true, seconds(7), "s1"},
      {R"({"session_id":"s1","poll_every":1.0000000019})", true, Dur(1000000001), "s1"},
      {R"({"session_id":"s1","poll_every":-1.5})", true, -milliseconds(1500), "s1"},
      {R"({"session_id":"s1","poll_every":1e300})", true, Dur::max(), "s1"},
      {R"({"session_id":"s1","extra":{"a":[1,2]},"token":"t"})", true, Dur(0), "s1"},
      {R"({"session_id":null,"token":"t"})", true, Dur(0), ""},
      {R"({"session_id":"s1","poll_every":"5"})", false, Dur(0), ""},
      {R"({"session_id":5,"token":"t"})", false, Dur(0), ""},
      {R"({"session_id":"s1","token":true})", false, Dur(0), ""},
      {R"({"session_id":"s1","code":[]})", false, Dur(0), ""},
      {R"(["session_id"])", false, Dur(0), ""},
      {"null", false, Dur(0), ""},
      {R"({"session_id":"s1"} trailing)", false, Dur(0), ""},
      {"not json", false, Dur(0), ""},
  };
  for (const auto& c : cases) {
    auto [created, err] = decodeCreated(c.body);
    EXPECT_EQ(!err, c.ok) << c.body;
    EXPECT_EQ(created.pollEvery.count(), c.poll.count()) << c.body;
    EXPECT_EQ(created.sessionID, c.id) << c.body;
  }
}

TEST(Records, StatusDecoding) {
  struct Case {
    const char* body;
    bool ok;
    bool hasExpiry;
    bool hasStart;
  };
  std::vector<Case> cases = {
      {R"({"status":"pending","office_open":true})", true, false, false},
      {R"({"status":"active","expires_at":null,"start":null})", true, false, false},
      {R"({"status":"active","expires_at":"2025-03-07T14:05:09+01:00"})", true, true, false},
      {R"({"status":"active","expires_at":"2025-03-07T13:05:09.123456789Z"})", true, true, false},
      {R"({"status":"active","start":{"relay":"r","key":"k","password":"p"}})", true, false, true},
      {R"({"status":"active","start":{}})", true, false, true},
      {R"({"status":"active","expires_at":"2025-03-07 14:05:09"})", false, false, false},
      {R"({"status":"active","expires_at":""})", false, false, false},
      {R"({"status":"active","expires_at":1741352709})", false, false, false},
      {R"({"status":"active","start":"relay"})", false, false, false},
      {R"({"status":"active","start":{"relay":1}})", false, false, false},
      {R"({"status":"active","office_open":"yes"})", false, false, false},
      {R"({"status":1})", false, false, false},
      {R"({"technician":["a"]})", false, false, false},
  };
  for (const auto& c : cases) {
    auto [st, err] = decodeStatus(c.body);
    EXPECT_EQ(!err, c.ok) << c.body;
    EXPECT_EQ(st.expiresAt.has_value(), c.hasExpiry) << c.body;
    EXPECT_EQ(st.start.has_value(), c.hasStart) << c.body;
  }
}

TEST(Records, StatusFieldsAndTerminal) {
  auto [st, err] = decodeStatus(
      R"({"status":"active","technician":"Marco","office_open":true,"expires_at":"2025-03-07T13:05:09Z",)"
      R"("start":{"relay":"relay.example:21117","key":"KEY=","password":"pw"},"new_key":1})");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(st.status, "active");
  EXPECT_EQ(st.technician, "Marco");
  EXPECT_TRUE(st.officeOpen);
  ASSERT_TRUE(st.expiresAt);
  EXPECT_EQ(*st.expiresAt, *parseRFC3339("2025-03-07T14:05:09+01:00"));
  ASSERT_TRUE(st.start);
  EXPECT_EQ(st.start->relay, "relay.example:21117");
  EXPECT_EQ(st.start->key, "KEY=");
  EXPECT_EQ(st.start->password, "pw");

  struct T {
    const char* status;
    bool terminal;
  };
  for (T t : {T{"pending", false}, T{"active", false}, T{"expired", true}, T{"closed", true},
              T{"paused", true}, T{"", true}, T{"Active", true}}) {
    Status s;
    s.status = t.status;
    EXPECT_EQ(s.terminal(), t.terminal) << t.status;
  }
}

TEST(Records, ValidationErrorFromA422Body) {
  using Fields = std::map<std::string, std::vector<std::string>>;
  struct Case {
    const char* body;
    Fields want;
  };
  std::vector<Case> cases = {
      {R"({"fields":["name"]})", {{"name", {}}}},
      {R"({"errors":{"contact":["troppo corto"]},"fields":["contact","name"]})",
       {{"contact", {"troppo corto"}}, {"name", {}}}},
      {R"({"errors":null})", {}},
      {R"({"errors":{"a":["x","y"]}})", {{"a", {"x", "y"}}}},
      {R"({"errors":"bad","fields":["b"]})", {{"b", {}}}},
      {"<html>422</html>", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    Error e = validationError(c.body);
    EXPECT_TRUE(e.is(ErrValidation)) << c.body;
    EXPECT_EQ(e.text(), "validation") << c.body;
    const ValidationFields* vf = validationFields(e);
    ASSERT_NE(vf, nullptr) << c.body;
    EXPECT_EQ(vf->fields, c.want) << c.body;
  }
  EXPECT_EQ(validationFields(ErrValidation), nullptr);
  EXPECT_EQ(validationFields(wrap(ErrServer, "x")), nullptr);
}

TEST(Records, RateLimitErrorText) {
  struct Case {
    const char* body;
    const char* want;
  };
  for (Case c : {Case{R"({"error":"already_open"})", "already_open"}, Case{R"({"error":"Already_Open"})", "Already_Open"},
                 Case{R"({"error":5})", ""}, Case{"", ""}, Case{"already_open", ""}, Case{R"({"other":1})", ""}})
    EXPECT_EQ(rateLimitError(c.body), c.want) << c.body;
}

TEST(Records, SentinelTextsAreTheMessageCodes) {
  EXPECT_EQ(ErrUnauthorized.text(), "unauthorized");
  EXPECT_EQ(ErrRequestAlreadyOpen.text(), "already_open");
  EXPECT_EQ(ErrRateLimited.text(), "rate_limited");
  EXPECT_EQ(ErrQueueFull.text(), "queue_full");
  EXPECT_EQ(ErrValidation.text(), "validation");
  EXPECT_EQ(ErrServer.text(), "server_error");
}

}  // namespace
}  // namespace pravel
