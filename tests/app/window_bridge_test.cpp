// runUI over a window without a display: the binds, the page and its nonce,
// the nonce check of every page call, the argument contract, the view pusher
// and its closed flag, the call guard and the start failures.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app/window.h"
#include "session/fakes.h"
#include "support/fake_window.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::FakeWindowState;
using test::Rig;

constexpr const char* kPage = "<html><script>const NONCE = \"__PRAVEL_NONCE__\";</script>__PRAVEL_NONCE__</html>";
const char* const kNames[] = {"pravelReady", "pravelSubmit", "pravelCancel", "pravelStop",
                              "pravelRetry", "pravelClose", "pravelPerm",   "pravelOpenPane",
                              "pravelReopen"};

View screen(const char* name) {
  View v;
  v.Screen = name;
  return v;
}

// The JSON array of `items` (a vector, so that one item never collapses into
// a bare value as a braced JSON initializer may).
std::string args(const std::vector<nlohmann::json>& items) { return nlohmann::json(items).dump(); }

// The arguments of the call as the page makes it: the nonce, then `rest`.
std::string withNonce(const std::string& nonce, const std::vector<nlohmann::json>& rest = {}) {
  nlohmann::json a = nlohmann::json::array();
  a.push_back(nonce);
  for (const auto& r : rest) a.push_back(r);
  return a.dump();
}

// The view that a render script carries.
nlohmann::json renderedView(const std::string& js) {
  const std::string head = "window.pravelRender(";
  if (js.rfind(head, 0) != 0 || js.back() != ')') return nullptr;
  return nlohmann::json::parse(js.substr(head.size(), js.size() - head.size() - 1), nullptr, false);
}

bool rendersScreen(const std::string& js, const std::string& screen, const std::string& message = "") {
  auto v = renderedView(js);
  return v.is_object() && v.value("screen", "") == screen && (message.empty() || v.value("message", "") == message);
}

struct Exit {
  int status;
  View view;
};

// A window test: the controller rig, the fake window, runUI on a thread of its
// own that stands for the UI thread, and what the permission seam saw.
struct WindowRun {
  Rig rig;  // the window binds the renderer
  std::shared_ptr<FakeWindowState> win = std::make_shared<FakeWindowState>();
  WindowParts parts;
  std::thread ui;
  std::atomic<bool> returned{false};
  std::vector<std::string> panes;  // UI thread writes, read after it ended or via call
  PermRecord perm{true, true, false};
  std::atomic<int> reopened{0};
  std::atomic<bool> reopenStarts{true};  // what the reopen answers
  // The status exitProcess was first given, and the view at that moment.
  std::shared_ptr<std::promise<Exit>> exited = std::make_shared<std::promise<Exit>>();
  std::shared_ptr<std::atomic<int>> exits = std::make_shared<std::atomic<int>>(0);

  explicit WindowRun(std::function<void(Controller::Wiring&)> wire = nullptr)
      : rig({.wire = std::move(wire), .frontEnd = true}) {
    parts.make = [w = win](const char* t, int wd, int h) { return w->make(t, wd, h); };
    parts.page = kPage;
    parts.perms.status = [this] { return perm; };
    parts.perms.quick = [this] { return perm; };
    parts.perms.openPane = [this](const std::string& which) { panes.push_back(which); };
    parts.perms.reopen = [this] {
      ++reopened;
      return reopenStarts.load();
    };
    // As endProcess: the first call shuts the controller down, then ends; a
    // later one does nothing (endProcess's would wait for the first).
    parts.exitProcess = [p = exited, n = exits, c = rig.c.get()](int status) {
      if (n->fetch_add(1) != 0) return;
      c->Shutdown(c->wiring.timings.shutdownWait);
      p->set_value(Exit{status, c->Current()});
    };
  }
  void start() {
    ui = std::thread([this] {
      runUI(rig.c, parts);
      returned = true;
    });
  }
  ~WindowRun() {
    win->closeByUser();
    if (ui.joinable()) ui.join();
    // A permission query may still read `perm`.
    EXPECT_TRUE(rig.c->waitIdle(std::chrono::seconds(10)));
  }
  // The nonce as it stands in the loaded page.
  std::string nonce() {
    std::smatch m;
    std::string html = win->snapshot().html;
    static const std::regex re("const NONCE = \"([0-9a-f]{64})\"");
    return std::regex_search(html, m, re) ? m[1].str() : "";
  }
  BindReply call(const std::string& name, const std::string& a) {
    auto r = win->call(name, a);
    EXPECT_TRUE(r) << name << " not answered";
    return r ? *r : BindReply{false, "no answer"};
  }
};

TEST(WindowUI, BindsTheNineFunctionsAndLoadsThePageWithItsNonce) {
  WindowRun w;
  w.start();
  ASSERT_TRUE(w.win->waitRunning());
  auto rec = w.win->snapshot();
  EXPECT_EQ(rec.title, "Morvik Pravel");
  EXPECT_EQ(rec.width, 440);
  EXPECT_EQ(rec.height, 660);
  EXPECT_EQ(rec.binds, std::vector<std::string>(std::begin(kNames), std::end(kNames)));
  EXPECT_EQ(rec.htmlLoads, 1);
  std::string nonce = w.nonce();
  ASSERT_EQ(nonce.size(), 64u) << rec.html;
  // Only the first placeholder is replaced; the nonce stands there once.
  EXPECT_EQ(rec.html, "<html><script>const NONCE = \"" + nonce + "\";</script>__PRAVEL_NONCE__</html>");

  // A second run has a nonce of its own.
  WindowRun other;
  other.start();
  ASSERT_TRUE(other.win->waitRunning());
  EXPECT_NE(other.nonce(), nonce);
  ASSERT_EQ(other.nonce().size(), 64u);
}

TEST(WindowUI, CallsWithAWrongNonceDoNothing) {
  WindowRun w;
  w.start();
  ASSERT_TRUE(w.win->waitRunning());
  std::string nonce = w.nonce();
  std::string wrong = nonce;
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  nlohmann::json form = {{"name", "Ada Lovelace"}, {"company", "Acme"}, {"contact", "ada@acme.it"}, {"problem", ""}};

  for (const std::string& bad : {std::string(""), wrong, std::string("__PRAVEL_NONCE__"), nonce.substr(0, 63)}) {
    SCOPED_TRACE("nonce \"" + bad + "\"");
    EXPECT_EQ(w.call("pravelReady", withNonce(bad)).json, R"({"screen":"","office_open":false})");
    EXPECT_EQ(w.call("pravelPerm", withNonce(bad)).json, "null");
    for (const char* name : {"pravelCancel", "pravelStop", "pravelRetry", "pravelClose", "pravelReopen"}) {
      BindReply r = w.call(name, withNonce(bad));
      EXPECT_TRUE(r.ok) << name;
      EXPECT_EQ(r.json, "null") << name;
    }
    EXPECT_EQ(w.call("pravelSubmit", withNonce(bad, {form})).json, "null");
    EXPECT_EQ(w.call("pravelOpenPane", withNonce(bad, {"ax"})).json, "null");
  }
  EXPECT_TRUE(w.rig.api->requests().empty());
  EXPECT_TRUE(w.panes.empty());
  EXPECT_EQ(w.reopened, 0);
  EXPECT_FALSE(w.returned);  // pravelClose did not close the window

  // The right nonce reaches the controller and the permission seam.
  auto ready = nlohmann::json::parse(w.call("pravelReady", withNonce(nonce)).json);
  EXPECT_EQ(ready["screen"], "form");
  EXPECT_EQ(w.call("pravelPerm", withNonce(nonce)).json, R"({"supported":true,"screen":true,"ax":false})");
  w.call("pravelOpenPane", withNonce(nonce, {"screen"}));
  EXPECT_EQ(w.panes, std::vector<std::string>{"screen"});
}

TEST(WindowUI, CallsThatBreakTheArgumentContractAreRejected) {
  WindowRun w;
  w.start();
  ASSERT_TRUE(w.win->waitRunning());
  std::string n = w.nonce();
  nlohmann::json form = {{"name", "Ada Lovelace"}, {"company", "Acme"}, {"contact", "ada@acme.it"}};
  struct Case {
    const char* name;
    std::string args;
  } cases[] = {
      {"pravelReady", "[]"},
      {"pravelReady", args({n, 1})},
      {"pravelReady", args({1})},
      {"pravelSubmit", args({n})},
      {"pravelSubmit", args({n, "form"})},
      {"pravelSubmit", args({n, {{"name", 5}}})},
      {"pravelSubmit", args({n, form, form})},
      {"pravelCancel", args({n, true})},
      {"pravelClose", "[]"},
      {"pravelClose", args({n, n})},
      {"pravelPerm", args({nullptr})},
      {"pravelOpenPane", args({n})},
      {"pravelOpenPane", args({n, 1})},
      {"pravelOpenPane", args({n, "ax", "screen"})},
      {"pravelReopen", args({n, n})},
      {"pravelSubmit", "not json"},
  };
  for (auto& c : cases) {
    BindReply r = w.call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << " " << c.args;
  }
  EXPECT_TRUE(w.rig.api->requests().empty());
  EXPECT_TRUE(w.panes.empty());
  EXPECT_FALSE(w.returned);
}

TEST(WindowUI, SubmitAndCancelReachTheControllerAndItsViewsTheWindow) {
  WindowRun w;
  w.start();
  ASSERT_TRUE(w.win->waitRunning());
  std::string n = w.nonce();
  // Entries the form lacks are empty; others are ignored.
  nlohmann::json form = {{"name", "Ada Lovelace"}, {"company", "Acme"}, {"contact", "ada@acme.it"}, {"x", "y"}};
  EXPECT_EQ(w.call("pravelSubmit", withNonce(n, {form})).json, "null");
  ASSERT_TRUE(w.rig.api->waitCreates(1));
  Request req = w.rig.api->requests()[0];
  EXPECT_EQ(req.name, "Ada Lovelace");
  EXPECT_EQ(req.company, "Acme");
  EXPECT_EQ(req.contact, "ada@acme.it");
  EXPECT_EQ(req.problem, "");
  EXPECT_EQ(req.host.hostname, "mac-mini");  // filled in by the controller

  auto wait = w.win->waitEval([](const std::string& js) { return rendersScreen(js, "wait"); });
  ASSERT_TRUE(wait);
  EXPECT_EQ(renderedView(*wait)["code"], "K7-42");

  w.call("pravelCancel", withNonce(n));
  EXPECT_TRUE(w.win->waitEval([](const std::string& js) { return rendersScreen(js, "end", "cancelled"); }));
  EXPECT_TRUE(w.rig.c->waitIdle(10s));
}

// Reopening starts the new instance, then ends the window as the close does,
// so that the new instance gets the lock; one that could not be started
// leaves the window as it was.
TEST(WindowUI, ReopenStartsTheNewInstanceThenEndsTheWindow) {
  WindowRun w;
  w.start();
  ASSERT_TRUE(w.win->waitRunning());
  w.reopenStarts = false;
  EXPECT_EQ(w.call("pravelReopen", withNonce(w.nonce())).json, "null");
  EXPECT_EQ(w.reopened, 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(w.returned) << "the window ended although no new instance started";
  w.reopenStarts = true;
  w.call("pravelReopen", withNonce(w.nonce()));
  w.ui.join();
  EXPECT_EQ(w.reopened, 2);
  EXPECT_TRUE(w.returned);
  EXPECT_TRUE(w.win->snapshot().destroyed);
}

TEST(WindowUI, CloseEndsTheWindowAndLaterViewsNeverReachDispatch) {
  for (bool byPage : {true, false}) {
    SCOPED_TRACE(byPage ? "pravelClose" : "closed by the user");
    WindowRun w;
    w.start();
    ASSERT_TRUE(w.win->waitRunning());
    if (byPage) {
      w.call("pravelClose", withNonce(w.nonce()));
    } else {
      w.win->closeByUser();
    }
    w.ui.join();
    EXPECT_TRUE(w.returned);
    auto before = w.win->snapshot();
    EXPECT_TRUE(before.destroyed);

    // Views pushed from a controller thread after the close are dropped.
    auto render = w.rig.c->renderer();
    std::thread pusher([&] { render(screen("end")); });
    pusher.join();
    render(screen("error"));
    auto after = w.win->snapshot();
    EXPECT_EQ(after.dispatches, before.dispatches);
    EXPECT_FALSE(after.dispatchAfterDestroy);
  }
}

// A logout asks the whole program to quit: the window's quit action ends the
// live request as closing would and only then ends the process, with 0. The
// controller is shut down once, by the ending: when the engine's clean-up
// hangs, the whole quit still takes one shutdownWait, not two.
TEST(WindowUI, QuitRequestEndsTheRequestThenTheProcessWithinOneBound) {
  for (bool stopHangs : {false, true}) {
    SCOPED_TRACE(stopHangs ? "the clean-up hangs" : "the clean-up ends");
    const Dur bound = 1500ms;
    WindowRun w([bound](Controller::Wiring& wiring) { wiring.timings.shutdownWait = bound; });
    if (stopHangs) w.rig.eng->stopGate = Signal();
    w.start();
    ASSERT_TRUE(w.win->waitRunning());
    w.call("pravelSubmit", withNonce(w.nonce(), {{{"name", "Ada"}, {"company", "Acme"}, {"contact", "ada"}}}));
    ASSERT_TRUE(w.win->waitEval([](const std::string& js) { return rendersScreen(js, "wait"); }));
    std::function<void()> quit = w.win->quitAction();
    ASSERT_TRUE(quit) << "the window was given no quit action";
    const TimePoint before = Clock::now();
    std::thread(quit).join();  // off the UI thread, as the window runs it
    const Dur took = Clock::now() - before;
    auto exit = w.exited->get_future();
    ASSERT_EQ(exit.wait_for(0s), std::future_status::ready) << "the quit action did not end the process";
    Exit e = exit.get();
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(w.exits->load(), 1);
    EXPECT_LT(took, bound + 700ms) << "the controller was shut down more than once";
    if (stopHangs) {
      EXPECT_GE(took, bound);
      w.rig.eng->stopGate.fire();
    } else {
      EXPECT_EQ(e.view.Screen, "end");
      EXPECT_EQ(e.view.Message, "closed_by_you");
    }
    EXPECT_FALSE(w.returned) << "the window's loop is left to the system";
  }
}

// The user closes the window during a request: it is hidden at once, and the
// request ends on a thread of its own while the window's loop goes on serving
// (the Dock, a logout's Quit event); the process then ends with 0, as before.
TEST(WindowUI, CloseEndsTheRequestWhileTheLoopServes) {
  WindowRun w([](Controller::Wiring& wiring) { wiring.timings.shutdownWait = 20s; });
  w.rig.eng->stopGate = Signal();  // the clean-up takes until the test says
  w.start();
  ASSERT_TRUE(w.win->waitRunning());
  const std::string n = w.nonce();
  w.call("pravelSubmit", withNonce(n, {{{"name", "Ada"}, {"company", "Acme"}, {"contact", "ada"}}}));
  ASSERT_TRUE(w.win->waitEval([](const std::string& js) { return rendersScreen(js, "wait"); }));

  w.win->closeByUser();
  ASSERT_TRUE(w.rig.eng->waitStops(1)) << "closing did not end the request";
  EXPECT_TRUE(w.win->snapshot().hidden);
  for (int i = 0; i < 3; ++i) {
    auto r = w.win->call("pravelReady", withNonce(n), 1s);
    ASSERT_TRUE(r) << "the loop stopped serving while the request ends";
    EXPECT_TRUE(r->ok);
  }
  auto exit = w.exited->get_future();
  EXPECT_EQ(exit.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(w.returned);

  w.rig.eng->stopGate.fire();
  ASSERT_EQ(exit.wait_for(10s), std::future_status::ready);
  Exit e = exit.get();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.view.Screen, "end");
  EXPECT_EQ(e.view.Message, "closed_by_you");
  // The ending came back (only a test's does): the loop ends and the window goes.
  w.ui.join();
  EXPECT_TRUE(w.returned);
  EXPECT_TRUE(w.win->snapshot().destroyed);
}

// The permission screen polls pravelPerm; on macOS the answer comes from a
// child that may take its whole limit. The UI thread never waits for it: it
// answers from the last record (this process's own before the first), and
// one query at a time runs elsewhere.
TEST(WindowUI, PermissionPollNeverWaitsForTheQuery) {
  Signal answer;
  std::atomic<int> queries{0};
  WindowRun w;
  w.parts.perms.quick = [] { return PermRecord{true, false, true}; };
  w.parts.perms.status = [&] {
    queries++;
    answer.wait();
    return PermRecord{true, true, true};
  };
  w.start();
  ASSERT_TRUE(w.win->waitRunning());
  const std::string n = w.nonce();
  for (int i = 0; i < 3; ++i) {
    const TimePoint before = Clock::now();
    EXPECT_EQ(w.call("pravelPerm", withNonce(n)).json, R"({"supported":true,"screen":false,"ax":true})");
    EXPECT_LT(Clock::now() - before, 500ms);
    // The first call's query is under way before the next call.
    for (int k = 0; k < 500 && queries.load() == 0; ++k) std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);  // time for a second query to start, were one asked
  EXPECT_EQ(queries.load(), 1) << "queries piled up behind the one that hangs";
  answer.fire();
  ASSERT_TRUE(w.rig.c->waitIdle(5s));
  EXPECT_EQ(w.call("pravelPerm", withNonce(n)).json, R"({"supported":true,"screen":true,"ax":true})");
  ASSERT_TRUE(w.rig.c->waitIdle(5s));
  EXPECT_EQ(queries.load(), 2) << "each answer asks afresh once the last query is back";
}

TEST(WindowUI, PushedViewsAreScriptSafe) {
  WindowRun w;
  w.start();
  ASSERT_TRUE(w.win->waitRunning());
  View v;
  v.Screen = "live";
  v.Technician = "</script><img src=x onerror=alert(1)> & \xE2\x80\xA8 \xE2\x80\xA9 Zoë";
  v.Code = "$&";
  std::thread([&] { w.rig.c->renderer()(v); }).join();
  auto js = w.win->waitEval([](const std::string& s) { return rendersScreen(s, "live"); });
  ASSERT_TRUE(js);
  for (const char* forbidden : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    EXPECT_EQ(js->find(forbidden), std::string::npos) << forbidden;
  auto back = renderedView(*js);
  EXPECT_EQ(back["technician"], v.Technician);
  EXPECT_EQ(back["code"], "$&");
}

// A fault in a call, or in the thread a call started (the permission query),
// ends the request and then the process with 1.
TEST(WindowUI, FaultInACallAnswersNullAndShutsDownWithStatusOne) {
  for (bool inQuery : {false, true}) {
    SCOPED_TRACE(inQuery ? "in the background query" : "in the call");
    WindowRun w([](Controller::Wiring& wiring) { wiring.timings.shutdownWait = 10s; });
    auto boom = []() -> PermRecord { throw std::runtime_error("boom"); };
    (inQuery ? w.parts.perms.status : w.parts.perms.quick) = boom;
    w.start();
    ASSERT_TRUE(w.win->waitRunning());
    std::string n = w.nonce();
    w.call("pravelSubmit", withNonce(n, {{{"name", "Ada"}, {"company", "Acme"}, {"contact", "ada"}}}));
    ASSERT_TRUE(w.win->waitEval([](const std::string& js) { return rendersScreen(js, "wait"); }));

    testing::internal::CaptureStderr();
    BindReply r = w.call("pravelPerm", withNonce(n));
    EXPECT_TRUE(r.ok);
    if (!inQuery) {
      EXPECT_EQ(r.json, "null");
    }
    auto exit = w.exited->get_future();
    ASSERT_EQ(exit.wait_for(20s), std::future_status::ready);
    Exit e = exit.get();
    EXPECT_EQ(e.status, 1);
    // The active request was ended before the exit.
    EXPECT_EQ(e.view.Screen, "end");
    EXPECT_EQ(e.view.Message, "closed_by_you");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(WindowUI, StartFailuresWriteTheirLineAndShowNothing) {
  struct Case {
    const char* name;
    std::string line;
    bool makeNone, entropyFails;
    std::string failBind;
  } cases[] = {
      {"no window", "morvik-pravel: Impossibile aprire la finestra di Morvik Pravel.\n", true, false, ""},
      {"random source fails", "morvik-pravel: Impossibile inizializzare la finestra.\n", false, true, ""},
      {"bind refused", "morvik-pravel: Impossibile inizializzare la finestra.\n", false, false, "pravelStop"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowRun w;
    w.win->failBind = c.failBind;
    if (c.makeNone) w.parts.make = [](const char*, int, int) { return std::unique_ptr<WebView>(); };
    if (c.entropyFails) w.parts.entropy = [](unsigned char*, size_t) { return Error::make("no entropy"); };
    testing::internal::CaptureStderr();
    runUI(w.rig.c, w.parts);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    auto rec = w.win->snapshot();
    EXPECT_FALSE(rec.ran);
    EXPECT_EQ(rec.htmlLoads, 0);
    EXPECT_EQ(rec.destroyed, !c.makeNone);
    // Views find no window to go to.
    if (auto render = w.rig.c->renderer()) render(screen("form"));
    EXPECT_EQ(w.win->snapshot().dispatches, 0);
  }
}

}  // namespace
}  // namespace pravel
