// A hostile Console, end to end: the twin executable in text mode (standard
// input and output on pipes) against the local Console answering with wrong
// types, odd time stamps, hostile session ids, markup and control characters,
// oversized, trickling and redirected answers, hostile start blocks and a 401
// in the middle of a live session. For every case: the user reads the right
// Italian message, the program exits 0 through its end path, nothing of the
// run is left behind, RustDesk's files hold only what the start block check
// accepted, and no secret (token, one-time password) reaches the terminal or
// any file of the state directory other than RustDesk's secrets file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "engine/fake_net.h"
#include "engine/order.h"
#include "engine/rustdesk_files.h"
#include "runstate/breadcrumb.h"
#include "runstate/statedir.h"
#include "support/dialogue.h"
#include "support/fake_console.h"
#include "support/paths.h"
#include "support/tempdir.h"
#include "support/tls_server.h"
#include "support/twin.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test::ConsoleAnswer;
using test::eventually;
using test::FakeConsole;
using test::kFormAnswers;
using test::kLivePrefix;
using test::kWatchLine;
using test::present;
using test::running;
using test::Twin;

// ---- what the user reads ----

const std::string kWaitText = "Richiesta inviata. Se ti chiamiamo, comunica questo codice: ";
const std::string kServerError = "Errore: Il servizio Morvik non ha risposto correttamente. Riprova tra poco.\n";
const std::string kNetwork = "Errore: Non riesco a raggiungere Morvik. Controlla la connessione a internet e riprova.\n";
const std::string kUnauthorized = "Errore: La richiesta non è più valida. Aprine una nuova.\n";
const std::string kInvalidStart =
    "Errore: Il collegamento non è partito. Riprova, oppure comunica al tecnico il codice K7-42.\n";
const std::string kNone =
    "Nessun tecnico disponibile ora. La richiesta K7-42 resta registrata e ti ricontattiamo al recapito indicato.\n";
const std::string kCancelled = "Richiesta annullata. Nessuno si è collegato e i file temporanei sono stati rimossi.\n";
const std::string kTechClosed =
    "Il tecnico ha chiuso la sessione. Il collegamento è chiuso e i file temporanei sono stati rimossi.\n";

const std::string kToken = "tok-0123456789";
const std::string kRustDeskID = "987654321";

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// A JSON body of exactly `size` bytes: `obj` with blanks after it.
std::string padded(const json& obj, size_t size) {
  std::string s = obj.dump();
  EXPECT_LE(s.size(), size);
  s.append(size - s.size(), ' ');
  return s;
}

json createdBody(const std::string& id = "sess-1") {
  return json{{"session_id", id}, {"token", kToken}, {"code", "K7-42"}, {"poll_every", 0.1}};
}

json statusBody(const std::string& st) {
  return json{{"status", st}, {"technician", ""}, {"office_open", true}, {"expires_at", nullptr}, {"start", nullptr}};
}

ConsoleAnswer ok(const json& body, int status = 200) { return ConsoleAnswer{status, body.dump(), Dur(0), {}}; }
ConsoleAnswer raw(int status, std::string body) { return ConsoleAnswer{status, std::move(body), Dur(0), {}}; }
ConsoleAnswer redirect(const std::string& to) { return ConsoleAnswer{307, "", Dur(0), {{"Location", to}}}; }
ConsoleAnswer trickling(const json& body) {
  ConsoleAnswer a{200, body.dump(), Dur(0), {}};
  a.trickle = 1s;  // one byte a second: far beyond the shrunken exchange limit
  return a;
}

// ---- the fixture ----

class Hostile : public ::testing::Test {
 public:  // the case tables reach the Console through the fixture
  void SetUp() override {
    for (const auto& d : {home, cache, tmp, logs}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    // The user's own RustDesk configuration, which every ending must restore.
    test::writeTestFile(userDir + "/RustDesk2.toml", "rendezvous_server = 'mine.example'\n", 0600);
    userBefore = test::snapshot(userDir, false);
    FakeConsole::Session s;
    s.pollEvery = 0.1;
    console.setSession(s);
    console.setStatuses({FakeConsole::pending()});
    secrets = {kToken, FakeConsole::kPassword};
  }

  void TearDown() override {
    // The watchdog the twin started recovers once the twin is gone and then
    // ends; wait for it so that it never works in a removed directory.
    EXPECT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); })) << "the reaper did not end";
    test::expectStandinsGone(rustdeskPids());
    // Nothing of the run is left, and the user's configuration is as it was.
    EXPECT_FALSE(present(joinPath(root, kBreadcrumbFile)));
    auto [names, err] = listDir(root);
    for (const auto& n : names) EXPECT_FALSE(startsWith(n, "run-")) << n;
    EXPECT_EQ(test::snapshot(userDir, false), userBefore);
    expectNoSecretsInFiles();
  }

  // The environment of a twin. With `live`, the release host is the local
  // one that serves the stand-in image; otherwise it is a closed port, so the
  // background download fails at once and no RustDesk is ever unpacked.
  std::vector<std::string> env(bool live) {
    auto e = test::twinEnv(home, cache, tmp, console.baseURL(),
                           {
                               "PRAVEL_TWIN_PLATFORM=darwin/amd64",
                               "PRAVEL_TWIN_TOOLS=" + test::sourceDir() + "/tests/standins/tools",
                               "PRAVEL_TWIN_TIME_SCALE=0.1",
                               "STANDIN_RUSTDESK_LOG=" + rustdeskLog,
                           });
    e.insert(e.end(), extra.begin(), extra.end());
    if (live) {
      const std::string& image = test::standinImage("ID=" + kRustDeskID + "\n");
      if (!releases) {
        releases = test::releaseHost("/rustdesk.dmg", image);
        releases->start();
      }
      e.push_back("PRAVEL_TWIN_ARTIFACT=" + releases->url() + "/rustdesk.dmg " + test::sha256Hex(image));
    } else {
      e.push_back("PRAVEL_TWIN_ARTIFACT=https://github.com:1/RustDesk.dmg " + std::string(64, '0'));
      e.push_back("PRAVEL_TWIN_DOWNLOAD_RESOLVE=github.com:1:127.0.0.1");
    }
    return e;
  }

  // Starts a twin and answers the form; input stays open for "q".
  std::unique_ptr<Twin> request(bool live = false) {
    auto twin = std::make_unique<Twin>(env(live));
    twin->say(kFormAnswers);
    return twin;
  }

  // Waits for the twin to end by itself, then checks its exit status and
  // that its whole output ends with `last` and holds no secret.
  void expectEnd(Twin& twin, const std::string& last) {
    EXPECT_EQ(twin.exitCode(), 0) << twin.output() << console.transcript();
    std::string out = twin.output();
    EXPECT_TRUE(endsWith(out, last)) << out << "\n-- console --\n" << console.transcript();
    for (const auto& s : secrets) EXPECT_EQ(out.find(s), std::string::npos) << "a secret reached the terminal";
    // No control character other than the line feed reaches the terminal.
    auto control = std::find_if(out.begin(), out.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
    });
    EXPECT_EQ(control, out.end()) << "control character at " << (control - out.begin()) << " in\n" << out;
  }

  std::string runDir() const { return test::runDirIn(root); }
  std::string configDir() const { return runDir() + "/home/Library/Preferences/com.carriez.RustDesk"; }

  std::vector<pid_t> rustdeskPids(const std::string& mode = "") const { return test::rustdeskPids(rustdeskLog, mode); }

  // No file under the home, cache and temporary directories holds a secret,
  // except RustDesk's secrets file of a run. Returns how many secrets files
  // were seen (so that a caller during a live session knows the walk reached
  // RustDesk's files).
  int expectNoSecretsInFiles() {
    int secretsFiles = 0;
    for (const auto& top : {home, cache, tmp}) {
      (void)walk(top, [&](const std::string& p, const struct stat& st, const Error& err) {
        if (err || !S_ISREG(st.st_mode)) return WalkStep::Continue;
        std::string data = readFile(p).first;
        if (baseName(p) == kSecretsFile && p.find("/run-") != std::string::npos) {
          ++secretsFiles;
          return WalkStep::Continue;
        }
        for (const auto& s : secrets) EXPECT_EQ(data.find(s), std::string::npos) << "a secret is in " << p;
        return WalkStep::Continue;
      });
    }
    return secretsFiles;
  }

  test::TempDir t;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");
  std::string tmp = t.sub("tmp");
  std::string logs = t.sub("logs");
  std::string rustdeskLog = t.sub("logs/rustdesk.log");
  std::string root = t.sub("cache/" + std::string(kStateDirName));
  std::string userDir = home + "/Library/Preferences/com.carriez.RustDesk";
  std::map<std::string, std::string> userBefore;
  std::vector<std::string> secrets;
  std::vector<std::string> extra;  // more environment of the twin
  FakeConsole console;
  std::unique_ptr<test::LocalServer> releases;
};

// ---- Create answered badly: no request exists, nothing is reported ----

struct CreateCase {
  std::string name;
  std::function<std::vector<ConsoleAnswer>(Hostile&)> answers;
  std::string shown;  // the last line the user reads
  int creates;        // requests the Console saw
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class HostileCreate : public Hostile, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(HostileCreate, EndsWithTheMessageAndNoRequest) {
  const CreateCase& c = GetParam();
  console.setCreate(c.answers(*this));
  auto twin = request();
  expectEnd(*twin, c.shown);
  EXPECT_EQ(count(twin->output(), kWaitText), 0u) << twin->output();
  EXPECT_EQ(console.creates(), c.creates) << console.transcript();
  EXPECT_EQ(console.gets(), 0);
  EXPECT_TRUE(console.reports().empty());
}

std::vector<ConsoleAnswer> one(ConsoleAnswer a) { return {std::move(a)}; }
json with(json j, const std::string& key, json v) {
  j[key] = std::move(v);
  return j;
}

// The other Console a redirect points to; it would accept anything.
FakeConsole& otherConsole() {
  static FakeConsole* other = new FakeConsole();
  return *other;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileCreate,
    ::testing::Values(
        CreateCase{"SessionIdNumber", [](Hostile&) { return one(ok(with(createdBody(), "session_id", 5), 201)); },
                   kServerError, 1},
        CreateCase{"TokenBool", [](Hostile&) { return one(ok(with(createdBody(), "token", true), 201)); },
                   kServerError, 1},
        CreateCase{"CodeArray", [](Hostile&) { return one(ok(with(createdBody(), "code", json::array()), 201)); },
                   kServerError, 1},
        CreateCase{"PollEveryText", [](Hostile&) { return one(ok(with(createdBody(), "poll_every", "2"), 201)); },
                   kServerError, 1},
        CreateCase{"BodyArray", [](Hostile&) { return one(ok(json::array({createdBody()}), 201)); }, kServerError, 1},
        CreateCase{"BodyNotJSON", [](Hostile&) { return one(raw(201, "session_id=sess-1&token=" + kToken)); },
                   kServerError, 1},
        CreateCase{"TokenMissing", [](Hostile&) { return one(ok(json{{"session_id", "s"}, {"code", "K"}}, 201)); },
                   kServerError, 1},
        CreateCase{"SessionIdSlash", [](Hostile&) { return one(ok(createdBody("../sessions/x"), 201)); },
                   kServerError, 1},
        CreateCase{"SessionIdQuery", [](Hostile&) { return one(ok(createdBody("s?admin=1"), 201)); }, kServerError,
                   1},
        CreateCase{"SessionIdFragment", [](Hostile&) { return one(ok(createdBody("s#x"), 201)); }, kServerError, 1},
        CreateCase{"SessionIdPercent", [](Hostile&) { return one(ok(createdBody("s%2Fx"), 201)); }, kServerError, 1},
        CreateCase{"BodyOverLimit", [](Hostile&) { return one(raw(201, padded(createdBody(), 65537))); },
                   kServerError, 1},
        CreateCase{"UnauthorizedOverLimit", [](Hostile&) { return one(raw(401, padded(json::object(), 65537))); },
                   kServerError, 1},
        CreateCase{"ValidationOverLimit",
                   [](Hostile&) { return one(raw(422, padded(json{{"fields", {"name"}}}, 65537))); }, kServerError,
                   1},
        CreateCase{"TooManyOverLimit",
                   [](Hostile&) { return one(raw(429, padded(json{{"error", "already_open"}}, 65537))); },
                   kServerError, 1},
        // A body that trickles fails while it is read (a server error); headers
        // that do not come in time fail the exchange itself (the network).
        CreateCase{"Trickling", [](Hostile&) { return one(trickling(createdBody())); }, kServerError, 1},
        CreateCase{"HeadersLate",
                   [](Hostile&) { return one(ConsoleAnswer{201, createdBody().dump(), seconds(10), {}}); }, kNetwork,
                   1},
        CreateCase{"RedirectLoop",
                   [](Hostile& h) {
                     std::string self = h.console.baseURL() + "/api/pravel/v1/sessions";
                     return std::vector<ConsoleAnswer>{redirect(self), redirect(self), redirect(self),
                                                       redirect(self)};
                   },
                   kServerError, 3},
        CreateCase{"RedirectToHTTPS",
                   [](Hostile& h) {
                     return one(redirect("https://127.0.0.1:" + std::to_string(h.console.port()) +
                                         "/api/pravel/v1/sessions"));
                   },
                   kServerError, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(Hostile, RedirectToAnotherPortIsNotFollowed) {
  int before = otherConsole().creates();
  console.setCreate(one(redirect(otherConsole().baseURL() + "/api/pravel/v1/sessions")));
  auto twin = request();
  expectEnd(*twin, kServerError);
  EXPECT_EQ(otherConsole().creates(), before) << "the redirect to another port was followed";
}

// ---- Get answered badly while waiting: the answer counts as a failed poll ----

// The user sees the waiting screen, then the same screen again with the
// offline mark (it prints in full once more), then, when the Console says
// "closed", that no technician is available. Nothing is reported.
struct PollCase {
  std::string name;
  std::function<std::vector<ConsoleAnswer>(Hostile&)> answers;  // for one poll (redirects: several)
  bool failed;  // true: the poll fails; false: it is read as "pending"
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class HostilePoll : public Hostile, public ::testing::WithParamInterface<PollCase> {};

TEST_P(HostilePoll, FailsThePollOnly) {
  const PollCase& c = GetParam();
  std::vector<ConsoleAnswer> script = {FakeConsole::pending()};
  for (auto& a : c.answers(*this)) script.push_back(a);
  script.push_back(FakeConsole::closed());
  console.setStatuses(script);
  auto twin = request();
  ASSERT_TRUE(twin->waitOutput(kWatchLine)) << twin->output();
  twin->closeInput();
  expectEnd(*twin, kNone);
  EXPECT_EQ(count(twin->output(), kWaitText), c.failed ? 2u : 1u) << twin->output();
  EXPECT_GE(console.gets(), 3);
  EXPECT_TRUE(console.reports().empty()) << console.transcript();
}

json pendingWith(const std::string& key, json v) { return with(statusBody("pending"), key, std::move(v)); }
json startWith(const std::string& key, json v) {
  json st = {{"relay", FakeConsole::kRelay}, {"key", FakeConsole::kKey}, {"password", FakeConsole::kPassword}};
  st[key] = std::move(v);
  return with(statusBody("pending"), "start", st);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostilePoll,
    ::testing::Values(
        // Wrong JSON types, one field at a time.
        PollCase{"StatusNumber", [](Hostile&) { return one(ok(pendingWith("status", 1))); }, true},
        PollCase{"TechnicianObject", [](Hostile&) { return one(ok(pendingWith("technician", json::object()))); }, true},
        PollCase{"OfficeOpenText", [](Hostile&) { return one(ok(pendingWith("office_open", "true"))); }, true},
        PollCase{"ExpiresAtNumber", [](Hostile&) { return one(ok(pendingWith("expires_at", 1700000000))); }, true},
        PollCase{"StartText", [](Hostile&) { return one(ok(pendingWith("start", "relay"))); }, true},
        PollCase{"StartArray", [](Hostile&) { return one(ok(pendingWith("start", json::array()))); }, true},
        PollCase{"RelayNumber", [](Hostile&) { return one(ok(startWith("relay", 21116))); }, true},
        PollCase{"KeyBool", [](Hostile&) { return one(ok(startWith("key", false))); }, true},
        PollCase{"PasswordArray", [](Hostile&) { return one(ok(startWith("password", json::array({"pw"})))); }, true},
        PollCase{"BodyArray", [](Hostile&) { return one(ok(json::array({statusBody("pending")}))); }, true},
        PollCase{"BodyNotJSON", [](Hostile&) { return one(raw(200, "status=pending")); }, true},
        PollCase{"BodyEmpty", [](Hostile&) { return one(raw(204, "")); }, true},
        // "expires_at" in other forms.
        PollCase{"ExpiresBlank", [](Hostile&) { return one(ok(pendingWith("expires_at", "2030-01-02 03:04:05Z"))); }, true},
        PollCase{"ExpiresNoZone", [](Hostile&) { return one(ok(pendingWith("expires_at", "2030-01-02T03:04:05"))); }, true},
        PollCase{"ExpiresEpoch", [](Hostile&) { return one(ok(pendingWith("expires_at", "1700000000"))); }, true},
        PollCase{"ExpiresDate", [](Hostile&) { return one(ok(pendingWith("expires_at", "2030-01-02"))); }, true},
        PollCase{"ExpiresFeb30", [](Hostile&) { return one(ok(pendingWith("expires_at", "2030-02-30T00:00:00Z"))); }, true},
        PollCase{"ExpiresShortOffset", [](Hostile&) { return one(ok(pendingWith("expires_at", "2030-01-02T03:04:05+1:00"))); },
                 true},
        PollCase{"ExpiresEmpty", [](Hostile&) { return one(ok(pendingWith("expires_at", ""))); }, true},
        PollCase{"ExpiresLowerCase", [](Hostile&) { return one(ok(pendingWith("expires_at", "2030-01-02t03:04:05z"))); },
                 false},
        PollCase{"ExpiresLongFraction",
                 [](Hostile&) { return one(ok(pendingWith("expires_at", "2030-01-02T03:04:05.123456789123+14:00"))); }, false},
        PollCase{"ExpiresYear9999", [](Hostile&) { return one(ok(pendingWith("expires_at", "9999-12-31T23:59:59Z"))); },
                 false},
        PollCase{"ExpiresYear0", [](Hostile&) { return one(ok(pendingWith("expires_at", "0000-01-01T00:00:00Z"))); },
                 false},
        // Size limit: exactly 64 KiB is read, one byte more is not, whatever the status.
        PollCase{"BodyAtLimit", [](Hostile&) { return one(raw(200, padded(statusBody("pending"), 65536))); }, false},
        PollCase{"BodyOverLimit", [](Hostile&) { return one(raw(200, padded(statusBody("pending"), 65537))); }, true},
        PollCase{"UnauthorizedOverLimit", [](Hostile&) { return one(raw(401, padded(json::object(), 65537))); }, true},
        // Slow, redirected and refused answers.
        PollCase{"Trickling", [](Hostile&) { return one(trickling(statusBody("pending"))); }, true},
        PollCase{"RedirectLoop",
                 [](Hostile& h) {
                   auto r = redirect(h.console.baseURL() + "/api/pravel/v1/sessions/sess-1");
                   return std::vector<ConsoleAnswer>{r, r, r};
                 }, true},
        PollCase{"RedirectToAnotherPort",
                 [](Hostile&) { return one(redirect(otherConsole().baseURL() + "/api/pravel/v1/sessions/sess-1")); },
                 true}),
    [](const auto& info) { return info.param.name; });

// ---- hostile session ids, codes and reports ----

// Ids the Create check lets through reach the Console as one path segment,
// and the request works to its end.
class HostileSessionID : public Hostile, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileSessionID, IsOneSegmentOfEveryPath) {
  FakeConsole::Session s;
  s.id = GetParam();
  s.pollEvery = 0.1;
  console.setSession(s);
  auto twin = request();
  ASSERT_TRUE(twin->waitOutput(kWatchLine)) << twin->output();
  ASSERT_TRUE(console.waitGets(2)) << console.transcript();
  twin->say("q\n");
  expectEnd(*twin, kCancelled);
  auto reports = console.reports();
  ASSERT_EQ(reports.size(), 1u) << console.transcript();
  EXPECT_EQ(reports[0].sessionID, s.id);
  EXPECT_EQ(reports[0].status, "cancelled");
  for (const auto& r : console.requests()) {
    if (r.method == "GET") {
      EXPECT_EQ(r.path, "/api/pravel/v1/sessions/" + s.id);
    }
  }
}

const std::vector<std::pair<std::string, std::string>> kIds = {
    {"DotDot", ".."}, {"Dot", "."}, {"Punctuation", "a b;c$&+:=@é\u202e"}, {"Markup", "<script>&amp;"}};

INSTANTIATE_TEST_SUITE_P(Ids, HostileSessionID,
                         ::testing::Values(kIds[0].second, kIds[1].second, kIds[2].second, kIds[3].second),
                         [](const auto& info) { return kIds[info.index].first; });

// A 10,000-character id: the client sends it whole; this Console refuses so
// long a path (414), which the program takes as a failed poll; the user can
// still withdraw the request.
TEST_F(Hostile, SessionIdOfTenThousandCharacters) {
  FakeConsole::Session s;
  s.id = std::string(10000, 'i');
  s.pollEvery = 0.1;
  console.setSession(s);
  auto twin = request();
  ASSERT_TRUE(twin->waitOutput(kWatchLine)) << twin->output();
  // The refused poll re-shows the waiting screen with the offline mark.
  ASSERT_TRUE(eventually([&] { return count(twin->output(), kWaitText) == 2; })) << twin->output();
  twin->say("q\n");
  expectEnd(*twin, kCancelled);
  EXPECT_EQ(console.gets(), 0) << "the path reached the handler";
}

// A code with markup and control characters: the terminal shows the markup as
// text and gets no control character.
TEST_F(Hostile, CodeWithMarkupAndControls) {
  FakeConsole::Session s;
  s.code = "<b>K7</b>&amp;<script>\x1b[2J\x07\r\n42";
  s.pollEvery = 0.1;
  console.setSession(s);
  console.setStatuses({FakeConsole::pending(), FakeConsole::closed()});
  auto twin = request();
  twin->closeInput();
  expectEnd(*twin,
            "Nessun tecnico disponibile ora. La richiesta <b>K7</b>&amp;<script> [2J 42 resta registrata e ti "
            "ricontattiamo al recapito indicato.\n");
  EXPECT_NE(twin->output().find(kWaitText + "<b>K7</b>&amp;<script> [2J 42\n"), std::string::npos) << twin->output();
}

// The final report answered badly (oversized, trickling, redirected): the
// ending does not wait for it beyond its limit and the user reads the same.
class HostileFinalReport : public Hostile, public ::testing::WithParamInterface<PollCase> {};

TEST_P(HostileFinalReport, DoesNotHoldTheEnding) {
  console.setReports(GetParam().answers(*this));
  auto twin = request();
  ASSERT_TRUE(twin->waitOutput(kWatchLine)) << twin->output();
  ASSERT_TRUE(console.waitGets(1));
  twin->say("q\n");
  expectEnd(*twin, kCancelled);
  auto reports = console.reports();
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) EXPECT_EQ(r.status, "cancelled");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileFinalReport,
    ::testing::Values(PollCase{"BodyOverLimit", [](Hostile&) { return one(raw(200, std::string(65537, 'x'))); }, true},
                      PollCase{"Trickling", [](Hostile&) { return one(trickling(json{{"ok", true}})); }, true},
                      PollCase{"RedirectLoop",
                               [](Hostile& h) {
                                 auto r = redirect(h.console.baseURL() + "/api/pravel/v1/sessions/sess-1/report");
                                 return std::vector<ConsoleAnswer>{r, r, r};
                               },
                               true}),
    [](const auto& info) { return info.param.name; });

// ---- hostile start blocks ----

json activeWith(const json& start, const std::string& technician = "Anna",
                std::optional<std::string> expiresAt = std::nullopt) {
  json j = statusBody("active");
  j["technician"] = technician;
  j["start"] = start;
  if (expiresAt) j["expires_at"] = *expiresAt;
  return j;
}

json startBlock(const std::string& relay, const std::string& key, const std::string& password) {
  return json{{"relay", relay}, {"key", key}, {"password", password}};
}

struct StartCase {
  std::string name;
  std::string relay, key, password;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Rejected blocks: the run fails with "invalid_start", RustDesk is never
// started, and the Console is told.
class HostileStart : public Hostile, public ::testing::WithParamInterface<StartCase> {};

TEST_P(HostileStart, IsRefusedBeforeRustDeskStarts) {
  const StartCase& c = GetParam();
  secrets.push_back(c.password);
  console.setStatuses({FakeConsole::pending(), ok(activeWith(startBlock(c.relay, c.key, c.password)))});
  auto twin = request(true);
  twin->closeInput();
  expectEnd(*twin, kInvalidStart);
  auto reports = console.reports();
  ASSERT_EQ(reports.size(), 1u) << console.transcript();
  EXPECT_EQ(reports[0].status, "failed");
  EXPECT_EQ(reports[0].detail, "invalid_start");
  EXPECT_EQ(reports[0].rustdeskID, "");
  EXPECT_TRUE(rustdeskPids().empty()) << "RustDesk was started";
}

const std::string kRelay = FakeConsole::kRelay, kKey = FakeConsole::kKey, kPw = FakeConsole::kPassword;
const std::string kLong(10000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Blocks, HostileStart,
    ::testing::Values(StartCase{"RelayQuote", "relay'.example", kKey, kPw},
                      StartCase{"RelayBackslash", "relay\\.example", kKey, kPw},
                      StartCase{"RelayNewlineSection", "relay.example'\n[options]\nkey = 'x", kKey, kPw},
                      StartCase{"RelayTenThousand", kLong, kKey, kPw},
                      StartCase{"KeyDoubleQuote", kRelay, "ke\"y", kPw},
                      StartCase{"KeyNewlineSection", kRelay, "key\n[options]", kPw},
                      StartCase{"KeyTenThousand", kRelay, kLong, kPw},
                      StartCase{"PasswordQuote", kRelay, kKey, "pass'word-1"},
                      StartCase{"PasswordBackslash", kRelay, kKey, "pass\\word-1"},
                      StartCase{"PasswordNewlineSection", kRelay, kKey, "password-1\n[options]"},
                      StartCase{"PasswordBlank", kRelay, kKey, " password-1"},
                      StartCase{"PasswordTenThousand", kRelay, kKey, kLong},
                      StartCase{"PasswordTooShort", kRelay, kKey, "pw-1234"},
                      // RustDesk would take it for a password it encrypted, and lose it.
                      StartCase{"PasswordLooksEncrypted", kRelay, kKey, "00q83vEjRdgp2Bm4PDEXk0Ew=="},
                      StartCase{"RelayMissing", "", kKey, kPw}),
    [](const auto& info) { return info.param.name; });

// ---- live sessions ----

class HostileLive : public Hostile {
 protected:
  // Files a request that a technician takes with `start`; returns once the
  // session is live and the "started" report has arrived.
  std::unique_ptr<Twin> goLive(const json& start, const std::string& technician = "Anna",
                               std::optional<std::string> expiresAt = std::nullopt) {
    ConsoleAnswer active = ok(activeWith(start, technician, expiresAt));
    console.setStatuses({FakeConsole::pending(), active});
    auto twin = request(true);
    EXPECT_TRUE(console.waitReport("started", 30s)) << twin->output() << console.transcript();
    EXPECT_TRUE(twin->waitOutput(kLivePrefix)) << twin->output();
    EXPECT_TRUE(eventually([&] { return twin->output().find(".\n", twin->output().find(kLivePrefix)) != std::string::npos; }));
    return twin;
  }
};

// A start block that looks hostile but passes the check: RustDesk's files
// hold exactly the checked values (white space around relay and key gone),
// each as one quoted value under its own key, and nothing else.
TEST_F(HostileLive, AcceptedBlockIsWrittenAsChecked) {
  const std::string relay = "\u00a0 relay.example:21116\t", key = "[options]\u3000";
  const std::string password = "$(rm${IFS}-rf${IFS}~);`x`[options]#=";
  secrets.push_back(password);
  auto [order, err] = ParseStart(relay, key, password);
  ASSERT_FALSE(err) << err.text();
  // RustDesk as it was first modelled, which keeps the secrets file as the
  // engine wrote it (release 1.4.9 rewrites it with the password encrypted).
  extra = {"STANDIN_RUSTDESK_SIMPLE=1"};
  ASSERT_EQ(order.relay, "relay.example:21116");
  ASSERT_EQ(order.key, "[options]");

  auto twin = goLive(startBlock(relay, key, password));
  std::string options = test::readTestFile(configDir() + "/" + kOptionsFile);
  EXPECT_EQ(options, OptionsTOML(order.relay, order.key));
  EXPECT_EQ(count(options, "[options]\n"), 1u);
  EXPECT_EQ(count(options, "'" + order.key + "'"), 1u);
  std::string secretsFile = test::readTestFile(configDir() + "/" + kSecretsFile);
  EXPECT_TRUE(startsWith(secretsFile, "password = '" + password + "'\n")) << "secrets file changed";
  EXPECT_EQ(count(secretsFile, password), 1u);
  // While live, the password is in RustDesk's secrets file and nowhere else.
  EXPECT_EQ(expectNoSecretsInFiles(), 1);

  console.setStatuses({FakeConsole::closed()});
  expectEnd(*twin, kTechClosed);
  auto reports = console.reports();
  ASSERT_EQ(reports.size(), 2u) << console.transcript();
  EXPECT_EQ(reports[0].rustdeskID, kRustDeskID);
  EXPECT_EQ(reports[1].status, "stopped");
}

// A technician name with markup and control characters: shown as text, the
// controls folded into blanks, on the screens' own lines.
TEST_F(HostileLive, TechnicianNameWithMarkupAndControls) {
  auto twin = goLive(startBlock(kRelay, kKey, kPw), "<i>Anna</i> & Co\x1b[2J\x07\r\nSESSIONE ATTIVA: falso\u202e");
  const std::string shown = "<i>Anna</i> & Co [2J SESSIONE ATTIVA: falso";
  std::string out = twin->output();
  EXPECT_NE(out.find("\n" + shown + " (tecnico Morvik) ha preso in carico la richiesta."), std::string::npos) << out;
  EXPECT_NE(out.find("\n" + kLivePrefix + shown + " vede il tuo schermo"), std::string::npos) << out;
  console.setStatuses({FakeConsole::closed()});
  expectEnd(*twin, kTechClosed);
}

// The token refused in the middle of a live session: RustDesk is stopped and
// cleaned up, nothing more is reported, the user is told.
TEST_F(HostileLive, UnauthorizedMidSession) {
  auto twin = goLive(startBlock(kRelay, kKey, kPw));
  ASSERT_FALSE(rustdeskPids("--server").empty());
  console.setStatuses({FakeConsole::unauthorized()});
  expectEnd(*twin, kUnauthorized);
  auto reports = console.reports();
  ASSERT_EQ(reports.size(), 1u) << console.transcript();
  EXPECT_EQ(reports[0].status, "started");
}

// Every "started" report answered with a body over the limit: the report is
// not taken as accepted and goes again after each later poll until one is.
TEST_F(HostileLive, StartedReportOverLimitIsRepeated) {
  console.setReports({raw(200, std::string(65537, ' ')), raw(200, std::string(65537, ' '))});
  auto twin = goLive(startBlock(kRelay, kKey, kPw));
  ASSERT_TRUE(eventually([&] { return console.reports().size() >= 3; })) << console.transcript();
  console.setStatuses({FakeConsole::closed()});
  expectEnd(*twin, kTechClosed);
  auto reports = console.reports();
  ASSERT_EQ(reports.size(), 4u) << console.transcript();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reports[i].status, "started");
  EXPECT_EQ(reports[3].status, "stopped");
}

// "expires_at" at the ends of what RFC 3339 can write: the session end shown
// is capped at the longest session (far future) or falls back to the default
// length (far past). Timings are shrunk tenfold: 12 and 6 minutes.
struct ExpiryCase {
  std::string name;
  std::string expiresAt;
  Dur length;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }

class HostileExpiry : public HostileLive, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(HostileExpiry, EndTimeShown) {
  const ExpiryCase& c = GetParam();
  WallTime before = wallNow();
  auto twin = goLive(startBlock(kRelay, kKey, kPw), "Anna", c.expiresAt);
  WallTime after = wallNow();
  std::string out = twin->output();
  std::string low = localHourMinute(before + c.length), high = localHourMinute(after + c.length);
  bool shown = out.find(", termina da sola alle " + low + ".\n") != std::string::npos ||
               out.find(", termina da sola alle " + high + ".\n") != std::string::npos;
  EXPECT_TRUE(shown) << out << "expected " << low << " or " << high;
  console.setStatuses({FakeConsole::closed()});
  expectEnd(*twin, kTechClosed);
}

INSTANTIATE_TEST_SUITE_P(Stamps, HostileExpiry,
                         ::testing::Values(ExpiryCase{"Year9999", "9999-12-31T23:59:59Z", 12min},
                                           ExpiryCase{"Year0", "0000-01-01T00:00:00Z", 6min},
                                           ExpiryCase{"LowerCase2262", "2262-04-12t00:00:00z", 12min}),
                         [](const auto& info) { return info.param.name; });

// A wrong answer during a live session is a failed poll: the offline line,
// then the session goes on.
TEST_F(HostileLive, WrongTypesDuringLiveSessionMarkOffline) {
  auto twin = goLive(startBlock(kRelay, kKey, kPw));
  console.setStatuses({ok(with(activeWith(startBlock(kRelay, kKey, kPw)), "office_open", "sì")),
                       ok(activeWith(startBlock(kRelay, kKey, kPw)))});
  ASSERT_TRUE(twin->waitOutput("Collegamento con Morvik interrotto, sto riprovando…\n")) << twin->output();
  ASSERT_TRUE(eventually([&] { return count(twin->output(), kLivePrefix) == 2; })) << twin->output();
  console.setStatuses({FakeConsole::closed()});
  expectEnd(*twin, kTechClosed);
}

}  // namespace
}  // namespace pravel
