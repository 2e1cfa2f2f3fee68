// The window mode with the real WebKitGTK window and the real page, under the
// X display of the test run (Xvfb): the page with its nonce, the bridge as the
// page script sees it, views pushed from controller threads, the permission
// screen, and the ways the window closes. Screenshots of the screens go to
// <build>/screenshots.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/cli.h"
#include "app/page.h"
#include "base/mutex.h"
#include "session/fakes.h"
#include "support/tls_server.h"
#include "support/x11.h"
#include "window/probe.h"

namespace pravel {
namespace {

using test::Json;
using test::Probe;
using test::Rig;
using namespace std::chrono_literals;

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// What the page shows of screen `screen`.
std::string visible(const std::string& screen) {
  return "!document.querySelector('section[data-v=\"" + screen + "\"]').hidden";
}
std::string text(const std::string& selector) {
  return "document.querySelector('" + selector + "').textContent";
}

View view(const char* screen) {
  View v;
  v.Screen = screen;
  return v;
}

class Window : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the test script runs these under xvfb-run)";
    std::string why;
    parts.make = probe.maker(&why);
    ASSERT_TRUE(parts.make) << why;
    parts.page = embeddedPage();
    parts.perms = noPermissions();
    // The ending of a close or a fault: recorded, not the test's own end.
    parts.exitProcess = [this](int status) {
      ending.wait();
      MutexLock l(exitMu);
      exits.push_back(status);
    };
  }

  // The nonce the page sent with its first call, once it has started.
  std::string pageStarted() {
    auto ready = probe.waitCall("pravelReady");
    if (!ready) return "";
    auto a = Json::parse(ready->args, nullptr, false);
    return a.is_array() && !a.empty() && a[0].is_string() ? a[0].get<std::string>() : "";
  }

  Rig rig{{.frontEnd = true}};  // the window binds the renderer
  Probe probe;
  WindowParts parts;
  Signal ending = fired();  // exitProcess returns once this has fired
  Mutex exitMu;
  std::vector<int> exits GUARDED_BY(exitMu);

  static Signal fired() {
    Signal s;
    s.fire();
    return s;
  }
};

TEST_F(Window, PageCarriesTheNonceOnceAndEveryCallIsChecked) {
  test::withWindow(rig.c, parts, probe, [&] {
    std::string nonce = pageStarted();
    ASSERT_EQ(nonce.size(), 64u) << "the page did not start";
    std::string html = probe.html();
    EXPECT_EQ(count(html, nonce), 1);
    EXPECT_EQ(count(html, "__PRAVEL_NONCE__"), 0);
    EXPECT_EQ(probe.eval("[innerWidth, innerHeight]"), Json({440, 660}));
    EXPECT_TRUE(probe.waitFor(visible("form")));
    EXPECT_TRUE(probe.screenshot("form"));

    Json empty = {{"screen", ""}, {"office_open", false}};
    struct Case {
      const char* expr;
      Json want;
    } cases[] = {
        {"pravelReady('')", empty},
        {"pravelReady(NONCE.toUpperCase())", empty},
        {"pravelReady(NONCE.slice(1) + '0')", empty},
        {"pravelReady(NONCE).then((v) => v.screen)", "form"},
        {"pravelPerm('')", nullptr},
        {"pravelPerm(NONCE)", {{"supported", false}, {"screen", false}, {"ax", false}}},
        {"pravelSubmit('x', {name: 'Ada Lovelace', company: 'Acme', contact: 'ada@acme.it'})", nullptr},
        {"pravelClose('')", nullptr},
        // Wrong number or type of arguments: rejected.
        {"pravelClose().then(() => 'resolved', () => 'rejected')", "rejected"},
        {"pravelClose(NONCE, 1).then(() => 'resolved', () => 'rejected')", "rejected"},
        {"pravelSubmit(NONCE).then(() => 'resolved', () => 'rejected')", "rejected"},
        {"pravelSubmit(NONCE, {name: 7}).then(() => 'resolved', () => 'rejected')", "rejected"},
        {"pravelOpenPane(NONCE, 1).then(() => 'resolved', () => 'rejected')", "rejected"},
        {"pravelReady(42).then(() => 'resolved', () => 'rejected')", "rejected"},
    };
    for (auto& c : cases) EXPECT_EQ(probe.eval(c.expr), c.want) << c.expr;
    // Nothing reached the controller, and the window is still there.
    EXPECT_TRUE(rig.api->requests().empty());
    EXPECT_EQ(probe.eval("1 + 1"), Json(2));
    EXPECT_EQ(test::shownWindowsTitled("Morvik Pravel"), 1);
  });
}

TEST_F(Window, PageCannotBeLeftNorReachTheNetwork) {
  // A local server with a page to go to: every request it gets is a fault.
  test::LocalServer srv;
  std::atomic<int> hits{0};
  auto serve = [&](const httplib::Request&, httplib::Response& res) {
    hits++;
    res.set_content("<p id=elsewhere>elsewhere</p>", "text/html");
  };
  srv.http().Get(".*", serve);
  srv.http().Post(".*", serve);
  srv.start();
  std::string url = srv.url();

  test::withWindow(rig.c, parts, probe, [&] {
    ASSERT_EQ(pageStarted().size(), 64u);
    const std::string attempts[] = {
        "location.href = '" + url + "/link'",
        "(() => { const a = document.createElement('a'); a.href = '" + url +
            "/click'; document.body.appendChild(a); a.click(); })()",
        "(() => { const f = document.createElement('form'); f.action = '" + url +
            "/form'; f.method = 'post'; document.body.appendChild(f); f.submit(); })()",
        "window.open('" + url + "/window')",
        "fetch('" + url + "/fetch').then(() => 'fetched', () => 'blocked')",
        "location.reload()",
    };
    for (const auto& a : attempts) {
      probe.eval(a);
      // Time for a navigation to be decided and the page replaced.
      auto still = probe.eval(
          "new Promise((ok) => setTimeout(() => ok([location.href, typeof NONCE, typeof pravelReady]), 1500))");
      EXPECT_EQ(still, Json({"about:blank", "string", "function"})) << a;
    }
    EXPECT_EQ(probe.eval("pravelReady(NONCE).then((v) => v.screen)"), "form");
  });
  EXPECT_EQ(hits, 0);
}

TEST_F(Window, ViewsPushedFromControllerThreadsAreRenderedAsText) {
  test::withWindow(rig.c, parts, probe, [&] {
    ASSERT_EQ(pageStarted().size(), 64u);
    // This thread is not the UI thread: it stands for the controller's.
    View wait = view("wait");
    wait.Code = "K7-42";
    wait.OfficeOpen = true;
    rig.c->renderer()(wait);
    EXPECT_TRUE(probe.waitFor(visible("wait")));
    EXPECT_EQ(probe.eval(text("section[data-v=\"wait\"] [data-bind=\"code\"]")), "K7-42");
    EXPECT_TRUE(probe.screenshot("wait"));

    View live = view("live");
    live.Code = "K7-42";
    live.Technician = "<b>Ada</b> Lovelace & \xE2\x80\xA8" "co";
    live.StartedAt = "2030-01-01T10:00:00+01:00";
    live.ExpiresAt = "2030-01-01T11:00:00+01:00";
    rig.c->renderer()(live);
    EXPECT_TRUE(probe.waitFor(visible("live")));
    EXPECT_EQ(probe.eval(text("section[data-v=\"live\"] [data-bind=\"technician\"]")), live.Technician);
    EXPECT_EQ(probe.eval("document.querySelector('section[data-v=\"live\"] b')"), nullptr);
    EXPECT_TRUE(probe.screenshot("live"));
  });
}

TEST_F(Window, PermissionScreenFollowsTheRecordAndSubmitsTheForm) {
  std::atomic<bool> ax{false};
  Mutex panesMu;
  std::vector<std::string> panes;
  parts.perms.status = [&] { return PermRecord{true, true, ax.load()}; };
  parts.perms.quick = parts.perms.status;  // this process's answer, before the first query's
  parts.perms.openPane = [&](const std::string& which) {
    MutexLock l(panesMu);
    panes.push_back(which);
  };
  test::withWindow(rig.c, parts, probe, [&] {
    std::string nonce = pageStarted();
    ASSERT_EQ(nonce.size(), 64u);
    probe.eval(
        "(() => { const f = (k, v) => { document.querySelector('[data-f=\"' + k + '\"] input, [data-f=\"' + k + "
        "'\"] textarea').value = v; };"
        " f('name', 'Ada Lovelace'); f('company', 'Acme'); f('contact', 'ada@acme.it'); f('problem', 'stampante');"
        " document.querySelector('section[data-v=\"form\"] form').requestSubmit(); })()");
    ASSERT_TRUE(probe.waitFor(visible("perm")));
    EXPECT_TRUE(probe.waitFor(text("#perm-go") + " === 'Continua solo in visione'"));
    EXPECT_TRUE(probe.screenshot("perm"));

    probe.eval("document.querySelector('[data-act=\"pane:ax\"]').click()");
    ASSERT_TRUE(probe.waitCall("pravelOpenPane"));
    {
      MutexLock l(panesMu);
      EXPECT_EQ(panes, std::vector<std::string>{"ax"});
    }
    // Granted while the screen shows: the page notices on its own.
    ax = true;
    EXPECT_TRUE(probe.waitFor(text("#perm-go") + " === 'Continua'"));

    probe.eval("document.getElementById('perm-go').click()");
    ASSERT_TRUE(rig.api->waitCreates(1, 30s));
    Request req = rig.api->requests()[0];
    EXPECT_EQ(req.name, "Ada Lovelace");
    EXPECT_EQ(req.company, "Acme");
    EXPECT_EQ(req.contact, "ada@acme.it");
    EXPECT_EQ(req.problem, "stampante");
    EXPECT_TRUE(probe.waitFor(visible("wait"), 30s));
    // Ended here, before the window goes, so that no ending races the test's end.
    rig.c->Cancel();
  });
}

// The request button pressed while it cannot send (the first request still
// in flight after a Retry, or a run active while the page shows the form out of
// turn) brings back the screen that says why, instead of doing nothing.
TEST_F(Window, RequestButtonThatCannotSendShowsWhy) {
  // The Create waits for the gate, not for its limit; after the first poll
  // the run waits a minute for the next.
  Rig slow({.wire =
                [](Controller::Wiring& w) {
                  w.timings.createTimeout = Timings().createTimeout;
                  w.timings.defaultPoll = 60s;
                },
            .frontEnd = true});
  Signal gate;
  slow.api->createGate = gate;
  slow.api->gets = {test::pending()};
  const std::string submit = "document.querySelector('section[data-v=\"form\"] form').requestSubmit()";
  test::withWindow(slow.c, parts, probe, [&] {
    ASSERT_EQ(pageStarted().size(), 64u);
    probe.eval(
        "(() => { const f = (k, v) => { document.querySelector('[data-f=\"' + k + '\"] input, [data-f=\"' + k + "
        "'\"] textarea').value = v; };"
        " f('name', 'Ada Lovelace'); f('company', 'Acme'); f('contact', 'ada@acme.it'); })()");
    probe.eval(submit);
    ASSERT_TRUE(slow.api->waitCreates(1, 30s));
    ASSERT_TRUE(probe.waitFor(visible("sending")));

    // A Retry that arrives while the request is sent (a second click on the
    // retry button of the screen before) brings the form back.
    probe.eval("pravelRetry(NONCE)");
    ASSERT_TRUE(probe.waitFor(visible("form")));
    probe.eval(submit);
    EXPECT_TRUE(probe.waitFor(visible("sending"))) << "the button did nothing";
    EXPECT_EQ(probe.eval(text("section[data-v=\"sending\"] h1")), "Invio della richiesta…");
    EXPECT_EQ(slow.api->requests().size(), 1u);

    gate.fire();
    ASSERT_TRUE(probe.waitFor(visible("wait")));
    ASSERT_TRUE(slow.api->waitAnswered(1));
    std::this_thread::sleep_for(200ms);  // the first poll's "wait" has landed
    probe.eval("pravelRender({screen: 'form'})");
    ASSERT_TRUE(probe.waitFor(visible("form")));
    probe.eval(submit);
    EXPECT_TRUE(probe.waitFor(visible("wait"))) << "the button did nothing";
    EXPECT_EQ(probe.eval(text("section[data-v=\"wait\"] [data-bind=\"code\"]")), "K7-42");
    EXPECT_EQ(slow.api->requests().size(), 1u);
    // Ended here, before the window goes, so that no ending races the test's end.
    slow.c->Cancel();
  });
}

// The same bounds, counted as each front end counts: the page in UTF-16 code
// units, so a character outside the Basic Multilingual Plane counts twice, the
// text mode in code points. The page's verdict is read from its own form (the
// name marked bad or not; the company left empty, so nothing is ever sent).
TEST_F(Window, FieldLimitsAsEachFrontEndCounts) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600: one code point, two UTF-16 units
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string value;
    bool page, textMode;
  } cases[] = {
      {"120 letters", times("a", 120), true, true},
      {"121 letters", times("a", 121), false, false},
      {"120 accented letters (240 bytes)", times("\xC3\xA8", 120), true, true},
      {"60 faces: 120 units, 60 code points", times(face, 60), true, true},
      {"61 faces: 122 units, 61 code points", times(face, 61), false, true},
      {"120 faces: 240 units, 120 code points", times(face, 120), false, true},
      {"one face: 2 units, 1 code point", face, true, false},
  };
  const cliField& name = cliFields()[0];
  ASSERT_EQ(name.key, "name");
  test::withWindow(rig.c, parts, probe, [&] {
    ASSERT_EQ(pageStarted().size(), 64u);
    EXPECT_EQ(probe.eval("[rules.name.min, rules.name.max]"), Json({name.min, name.max}));
    for (const auto& c : cases) {
      auto bad = probe.eval("(() => { const f = document.getElementById('form'); f.elements.name.value = " +
                            Json(c.value).dump() +
                            "; f.elements.company.value = ''; f.requestSubmit();"
                            " return document.querySelector('[data-f=\"name\"]').classList.contains('bad'); })()");
      EXPECT_EQ(bad, Json(!c.page)) << c.name;
      EXPECT_EQ(name.valid(cliClean(c.value)), c.textMode) << c.name;
    }
    EXPECT_TRUE(rig.api->requests().empty());
  });
}

TEST_F(Window, CloseOnTheEndScreenEndsTheWindowAndLaterViewsAreDropped) {
  test::withWindow(rig.c, parts, probe, [&] {
    ASSERT_EQ(pageStarted().size(), 64u);
    View end = view("end");
    end.Message = "technician_closed";
    end.StartedAt = "2030-01-01T10:00:00+01:00";
    end.EndedAt = "2030-01-01T10:20:00+01:00";
    end.Technician = "Ada Lovelace";
    rig.c->renderer()(end);
    ASSERT_TRUE(probe.waitFor(visible("end")));
    EXPECT_TRUE(probe.screenshot("end"));
    probe.eval("document.querySelector('section[data-v=\"end\"] [data-act=\"close\"]').click()");
    EXPECT_TRUE(probe.waitDestroyed());
  });
  // runUI has returned: the window is gone from the screen at once.
  EXPECT_EQ(test::shownWindowsTitled("Morvik Pravel"), 0);
  int before = probe.dispatches();
  auto render = rig.c->renderer();
  std::thread([&] { render(view("error")); }).join();
  render(view("form"));
  EXPECT_EQ(probe.dispatches(), before);
  EXPECT_FALSE(probe.dispatchAfterDestroy());
}

// The user's close hides the window and ends the program on a thread of its
// own: GTK's loop goes on answering until the ending is done, and the status
// is 0.
TEST_F(Window, UserClosingTheWindowEndsIt) {
  ending = Signal();
  test::withWindow(rig.c, parts, probe, [&] {
    ASSERT_EQ(pageStarted().size(), 64u);
    ASSERT_EQ(test::closeWindowTitled("Morvik Pravel"), 1);
    for (int i = 0; i < 100 && test::shownWindowsTitled("Morvik Pravel") != 0; ++i)
      std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test::shownWindowsTitled("Morvik Pravel"), 0) << "the closed window is still shown";
    EXPECT_EQ(probe.eval("1 + 1", 5s), Json(2)) << "the loop stopped answering while the program ends";
    EXPECT_FALSE(probe.waitDestroyed(200ms));
    ending.fire();
    EXPECT_TRUE(probe.waitDestroyed());
  });
  EXPECT_EQ(test::shownWindowsTitled("Morvik Pravel"), 0);
  MutexLock l(exitMu);
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace pravel
