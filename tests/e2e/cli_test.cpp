// The text mode end to end: the twin executable with -cli, its standard input
// and output on pipes, against the local Console. No RustDesk is started here:
// the technician never comes, and the release host is pinned to a closed
// loopback port, so the background download fails without leaving this
// computer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "support/dialogue.h"
#include "support/fake_console.h"
#include "support/paths.h"
#include "support/tempdir.h"
#include "support/twin.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::ConsoleAnswer;
using test::eventually;
using test::FakeConsole;
using test::kFormAnswers;
using test::kWatchLine;
using test::reapersOf;
using test::Twin;

const std::string kCode = "comunica questo codice: K7-42\n";

class CLIEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& d : {home, cache}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    FakeConsole::Session s;
    s.pollEvery = 0.1;
    console.setSession(s);
    console.setStatuses({FakeConsole::pending()});
  }
  void TearDown() override {
    // The watchdog the twin started recovers once the twin is gone and then
    // ends; wait for it so that it never works in a removed directory.
    EXPECT_TRUE(eventually([&] { return reapersOf("HOME=" + home).empty(); }, 20s)) << "the reaper did not end";
  }

  std::vector<std::string> env() const {
    return test::twinEnv(home, cache, t.path(), console.baseURL(), {
        "PRAVEL_TWIN_PLATFORM=darwin/amd64",
        "PRAVEL_TWIN_ARTIFACT=https://github.com:1/RustDesk.dmg " + std::string(64, '0'),
        "PRAVEL_TWIN_DOWNLOAD_RESOLVE=github.com:1:127.0.0.1",
        "PRAVEL_TWIN_TOOLS=" + test::sourceDir() + "/tests/standins/tools",
        "PRAVEL_TWIN_TIME_SCALE=0.05",
    });
  }

  test::TempDir t;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");
  FakeConsole console;
};

TEST_F(CLIEndToEnd, RequestFiledShownAndCancelledWithQ) {
  Twin twin(env());
  twin.say(kFormAnswers);
  ASSERT_TRUE(twin.waitOutput(kWatchLine)) << twin.output() << console.transcript();
  EXPECT_NE(twin.output().find(kCode), std::string::npos);
  ASSERT_TRUE(console.waitGets(1)) << console.transcript();
  twin.say("q\n");
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();

  auto reps = console.reports();
  ASSERT_EQ(reps.size(), 1u) << console.transcript();
  EXPECT_EQ(reps[0].status, "cancelled");
  EXPECT_EQ(reps[0].body, R"({"status":"cancelled"})");
  EXPECT_TRUE(endsWith(twin.output(),
                       "Richiesta annullata. Nessuno si è collegato e i file temporanei sono stati rimossi.\n"))
      << twin.output();
  EXPECT_EQ(twin.output().find("tok-0123456789"), std::string::npos) << "the token never reaches the terminal";

  // What the Console was sent: the four answers and this computer's facts.
  auto reqs = console.requests();
  ASSERT_FALSE(reqs.empty());
  auto body = nlohmann::json::parse(reqs[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << reqs[0].body;
  EXPECT_EQ(body["name"], "Mario Rossi");
  EXPECT_EQ(body["company"], "Rossi Srl");
  EXPECT_EQ(body["contact"], "+39 02 1234567");
  EXPECT_EQ(body["problem"], "stampante");
  EXPECT_EQ(body["host"]["os"], "macOS 14.5");
  EXPECT_EQ(body["host"]["app_version"], "0.1.1");
  EXPECT_EQ(reqs[0].userAgent, "morvik-pravel/0.1.1");
}

// The first "wait" line is printed right after Create, when the office is
// taken as open; a later poll saying the office is closed prints the request
// again with the out-of-hours line, once.
TEST_F(CLIEndToEnd, OutOfHoursLineWhenTheConsoleSaysTheOfficeIsClosed) {
  const std::string closedLine =
      "Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.\n";
  console.setStatuses({FakeConsole::pending(true), FakeConsole::pending(false)});
  Twin twin(env());
  twin.say(kFormAnswers);
  ASSERT_TRUE(twin.waitOutput(kWatchLine)) << twin.output() << console.transcript();
  ASSERT_TRUE(twin.waitOutput(closedLine)) << twin.output() << console.transcript();
  ASSERT_TRUE(console.waitGets(4)) << console.transcript();
  twin.say("q\n");
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();

  const std::string waitLines = kCode + "In attesa del tecnico. Lascia aperto questo terminale.\n";
  std::string out = twin.output();
  size_t first = out.find(waitLines);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.compare(first + waitLines.size(), closedLine.size(), closedLine), 0)
      << "the first wait line, after Create, takes the office as open: " << out;
  size_t again = out.find(waitLines + closedLine, first + 1);
  ASSERT_NE(again, std::string::npos) << "the request shown again with the line under it: " << out;
  EXPECT_EQ(out.find(closedLine, again + waitLines.size() + 1), std::string::npos)
      << "printed once while the office stays closed: " << out;
}

TEST_F(CLIEndToEnd, SigtermWhileWaitingReportsAndExits130) {
  Twin twin(env());
  twin.say(kFormAnswers);
  ASSERT_TRUE(twin.waitOutput(kWatchLine)) << twin.output() << console.transcript();
  ASSERT_TRUE(console.waitGets(1));
  twin.signal(SIGTERM);
  EXPECT_EQ(twin.exitCode(), 130) << twin.output();
  auto reps = console.reports();
  ASSERT_EQ(reps.size(), 1u) << console.transcript();
  EXPECT_EQ(reps[0].status, "cancelled");
}

// Ctrl-C or a logout while the request is being sent: the program waits for
// the Console's answer and withdraws the request it accepted, so that no
// request stays open with nobody to end it.
TEST_F(CLIEndToEnd, SigtermWhileSendingWithdrawsTheAcceptedRequest) {
  FakeConsole::Session s;
  s.pollEvery = 0.1;
  ConsoleAnswer slow = FakeConsole::created(s);
  slow.delay = 400ms;
  console.setCreate({slow});
  // Timings at a quarter: the shutdown bound (5 s) leaves room for the
  // Create's answer, the engine's stop and the report on a loaded machine.
  std::vector<std::string> e = env();
  for (auto& v : e)
    if (v.rfind("PRAVEL_TWIN_TIME_SCALE=", 0) == 0) v = "PRAVEL_TWIN_TIME_SCALE=0.25";
  Twin twin(e);
  twin.say(kFormAnswers);
  ASSERT_TRUE(console.waitCreates(1)) << twin.output();
  twin.signal(SIGTERM);
  EXPECT_EQ(twin.exitCode(), 130) << twin.output();
  auto reps = console.reports();
  ASSERT_EQ(reps.size(), 1u) << console.transcript();
  EXPECT_EQ(reps[0].status, "cancelled");
  EXPECT_EQ(reps[0].sessionID, "sess-1");
  EXPECT_EQ(console.gets(), 0) << "a withdrawn request is not polled";
}

TEST_F(CLIEndToEnd, EndOfInputBeforeTheFirstAnswer) {
  Twin twin(env());
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  EXPECT_TRUE(endsWith(twin.output(), "Nome e cognome: \nNessun dato inserito: richiesta non inviata.\n"))
      << twin.output();
  EXPECT_EQ(console.creates(), 0);
}

// The program installed without its network module beside it: one line on
// standard error says so, and the request ends as a network failure.
TEST_F(CLIEndToEnd, MissingNetworkModuleIsReportedOnceAndEndsAsNetwork) {
  std::string alone = t.sub("alone/pravel-twin");
  ASSERT_EQ(::mkdir(t.sub("alone").c_str(), 0700), 0);
  test::writeTestFile(alone, test::readTestFile(test::buildDir() + "/pravel-twin"), 0755);
  Twin twin(env(), {"-cli"}, true, alone);
  twin.say(kFormAnswers);
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  std::string out = twin.output();
  const std::string line = "morvik-pravel: modulo di rete non disponibile: " + t.sub("alone/morvik-pravel-net.so");
  size_t at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("modulo di rete", at + line.size()), std::string::npos) << "reported once: " << out;
  EXPECT_NE(out.find("Errore: Non riesco a raggiungere Morvik."), std::string::npos) << out;
  EXPECT_EQ(console.creates(), 0);
}

// A system libcurl older than the floor (7.64.1, macOS 11.0's): the network
// module is refused when it loads, before any request is filed; standard error
// names libcurl and both versions, the user reads the catalogue's sentence.
// Claimed through the twin's seam in every build; in release builds also by a
// preloaded curl_version_info, the way the system itself would answer.
TEST_F(CLIEndToEnd, LibcurlOlderThanTheFloorIsRefusedBeforeAnyRequest) {
  std::vector<std::pair<std::string, std::vector<std::string>>> ways = {
      {"seam", {"PRAVEL_TWIN_LIBCURL_VERSION=7.63.0"}}};
#ifdef PRAVEL_OLDCURL_PRELOAD
  // No claim: the preloaded libcurl answers for itself.
  ways.push_back({"preload", {"LD_PRELOAD=" PRAVEL_OLDCURL_PRELOAD, "PRAVEL_TWIN_LIBCURL_VERSION="}});
#endif
  for (const auto& [way, vars] : ways) {
    std::vector<std::string> e = env();
    e.insert(e.end(), vars.begin(), vars.end());
    Twin twin(e);
    twin.say(kFormAnswers);
    twin.closeInput();
    EXPECT_EQ(twin.exitCode(), 0) << way << twin.output();
    std::string out = twin.output();
    EXPECT_NE(out.find("morvik-pravel: libcurl_too_old: libcurl 7.63.0 è troppo vecchia: serve la 7.64.1 o successiva\n"),
              std::string::npos)
        << way << out;
    EXPECT_NE(out.find("Errore: La libreria di rete di questo computer (libcurl) è troppo vecchia"), std::string::npos)
        << way << out;
    EXPECT_EQ(console.creates(), 0) << way;
  }
}

// Installed, the program is started through links (/usr/bin/morvik-pravel
// leads to /usr/lib/morvik-pravel/morvik-pravel): the modules are looked for
// beside the file the links lead to, never beside a link, where a decoy lies.
TEST_F(CLIEndToEnd, StartedThroughLinksFindsTheModulesBesideTheRealFile) {
  for (const auto& d : {"bin", "lib"}) ASSERT_EQ(::mkdir(t.sub(d).c_str(), 0700), 0);
  ASSERT_EQ(::symlink((test::buildDir() + "/pravel-twin").c_str(), t.sub("lib/pravel-twin").c_str()), 0);
  ASSERT_EQ(::symlink("../lib/pravel-twin", t.sub("bin/morvik-pravel").c_str()), 0);
  for (const auto& d : {"bin", "lib"})
    test::writeTestFile(t.sub(std::string(d) + "/morvik-pravel-net.so"), "not a module\n", 0644);
  Twin twin(env(), {"-cli"}, true, t.sub("bin/morvik-pravel"));
  twin.say(kFormAnswers);
  ASSERT_TRUE(twin.waitOutput(kWatchLine)) << twin.output() << console.transcript();
  EXPECT_NE(twin.output().find(kCode), std::string::npos) << twin.output();
  EXPECT_EQ(twin.output().find("modulo di rete"), std::string::npos) << twin.output();
  twin.say("q\n");
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  EXPECT_EQ(console.creates(), 1);
}

}  // namespace
}  // namespace pravel
