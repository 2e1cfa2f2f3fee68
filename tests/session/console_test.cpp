// The controller with the real Console client, against the local Console on
// 127.0.0.1 (the engine is still the scripted one).
#include <gtest/gtest.h>

#include "console/client.h"
#include "session/fakes.h"
#include "support/fake_console.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::FakeConsole;

struct Wired {
  FakeConsole console;
  test::Rig rig{{.wire = [this](Controller::Wiring& w) {
    auto [client, err] = Client::New(console.baseURL(), "0.1.1", w.timings);
    EXPECT_FALSE(err) << err.text();
    w.API = client;
  }}};
  explicit Wired(double poll = 0.02) {
    FakeConsole::Session s;
    s.pollEvery = poll;
    console.setSession(s);
  }
};

TEST(WithConsole, WholeSessionStoppedByTheUser) {
  Wired w;
  w.console.setStatuses({FakeConsole::pending(), FakeConsole::active("Anna", false),
                         FakeConsole::active("Anna", true)});
  w.rig.submit();
  ASSERT_TRUE(w.rig.views.waitScreen("live")) << w.console.transcript();
  ASSERT_TRUE(w.console.waitReport("started"));
  w.rig.c->Stop();

  auto reps = w.console.reports();
  ASSERT_EQ(reps.size(), 2u) << w.console.transcript();
  EXPECT_EQ(reps[0].status, "started");
  EXPECT_EQ(reps[0].rustdeskID, "123456789");
  EXPECT_EQ(reps[1].status, "stopped");
  EXPECT_EQ(reps[1].rustdeskID, "123456789");
  EXPECT_EQ(reps[1].body, R"({"status":"stopped","rustdesk_id":"123456789"})");
  for (const auto& r : reps) {
    EXPECT_EQ(r.sessionID, "sess-1");
    EXPECT_EQ(r.token, "tok-0123456789");
  }
  ASSERT_EQ(w.rig.eng->orders().size(), 1u);
  EXPECT_EQ(w.rig.eng->orders()[0].password, FakeConsole::kPassword);
  EXPECT_EQ(w.rig.eng->orders()[0].relay, FakeConsole::kRelay);
  EXPECT_EQ(w.rig.c->Current().Message, "stopped_by_you");
  EXPECT_EQ(w.rig.c->Current().Code, "K7-42");

  // Create carried no token; polls and reports did.
  auto reqs = w.console.requests();
  ASSERT_GE(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_FALSE(reqs[0].hasToken);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].path, "/api/pravel/v1/sessions/sess-1");
  EXPECT_EQ(reqs[1].token, "tok-0123456789");
}

TEST(WithConsole, CreateAnswersBecomeScreens) {
  struct Case {
    const char* name;
    test::ConsoleAnswer answer;
    std::string screen, message;
  } cases[] = {
      {"422 naming contact", FakeConsole::validation({"contact"}), "form", "invalid"},
      {"429 already open", FakeConsole::tooMany("already_open"), "error", "already_open"},
      {"429 otherwise", FakeConsole::tooMany("Already_Open"), "error", "rate_limited"},
      {"503", FakeConsole::queueFull(), "error", "queue_full"},
      {"500", FakeConsole::plain(500), "error", "server_error"},
      {"incomplete answer", FakeConsole::plain(201, R"({"session_id":"a/b","token":"t"})"), "error",
       "server_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wired w;
    w.console.setCreate({c.answer});
    w.rig.submit();
    ASSERT_TRUE(w.rig.views.waitCount(2));
    View v = w.rig.views.all()[1];
    EXPECT_EQ(v.Screen, c.screen);
    EXPECT_EQ(v.Message, c.message);
    if (c.screen == "form") {
      EXPECT_EQ(v.Fields, std::vector<std::string>{"contact"});
    }
  }
}

TEST(WithConsole, RefusedTokenDuringALiveSessionStopsWithoutReport) {
  Wired w;
  w.console.setStatuses({FakeConsole::active("Anna", true), FakeConsole::unauthorized()});
  w.rig.submit();
  auto fin = w.rig.views.waitFinal();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->Screen, "error");
  EXPECT_EQ(fin->Message, "unauthorized");
  ASSERT_TRUE(w.rig.c->waitIdle(5s));
  EXPECT_EQ(w.rig.eng->stops.load(), 1);
  auto reps = w.console.reports();
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].status, "started");
}

TEST(WithConsole, UnreachableConsoleWhileWaitingShowsTheMark) {
  Wired w;
  // A Console that accepted the request and then stopped answering properly.
  w.console.setStatuses({FakeConsole::pending(), FakeConsole::plain(502), FakeConsole::pending()});
  w.rig.submit();
  ASSERT_TRUE(w.console.waitGets(4));
  w.rig.c->Cancel();
  std::vector<std::string> want = {"sending", "wait", "wait", "wait+offline", "wait", "end:cancelled"};
  auto got = w.rig.views.screens();
  // Further "wait" views may follow the recovery poll before the Cancel.
  while (got.size() > want.size() && got[got.size() - 2] == "wait") got.erase(got.end() - 2);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace pravel
