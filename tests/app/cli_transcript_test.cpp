// Whole text-mode dialogues against a scripted Console and engine, compared
// byte for byte with what the user sees.
#include <gtest/gtest.h>

#include <thread>

#include "app/catalogue.h"
#include "app/cli.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "console/records.h"
#include "session/fakes.h"
#include "session/streams.h"
#include "support/dialogue.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::kFormAnswers;
using test::kWatchLine;
using test::Rig;

const std::string kHead =
    "Morvik Pravel — richiesta di assistenza remota\n"
    "Un tecnico Morvik riceverà la richiesta e si collegherà a questo computer.\n";
const std::string kName = "Nome e cognome: ";
const std::string kCompany = "Azienda: ";
const std::string kContact = "Telefono o email (ti richiamiamo qui se la connessione non parte): ";
const std::string kProblem = "Di cosa hai bisogno? (facoltativo): ";
const std::string kForm = kName + kCompany + kContact + kProblem;
const std::string kSending = "Invio della richiesta…\n";
const std::string kWait =
    "\nRichiesta inviata. Se ti chiamiamo, comunica questo codice: K7-42\n"
    "In attesa del tecnico. Lascia aperto questo terminale.\n";
const std::string kOutOfHours =
    "Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.\n";
const std::string kNoData = "\nNessun dato inserito: richiesta non inviata.\n";

// One text-mode run on its own thread, with input fed by the test.
struct Dialog {
  test::ScriptIn inbuf;
  std::istream in{&inbuf};
  test::SyncOut outbuf;
  std::ostream out{&outbuf};
  Rig rig;  // after the streams: its clean-up may still print
  Signal readerEnded, returned;
  std::thread t;

  explicit Dialog(const std::string& notice = "")
      : rig({.wire = [notice](Controller::Wiring& w) { w.Notice = notice; }, .frontEnd = true}) {
    rig.api->created.pollEvery = 20ms;
  }
  void start() {
    t = std::thread([this] {
      runCLI(*rig.c, in, out, readerEnded);
      returned.fire();
    });
  }
  // True when the dialogue returned by itself within the bound.
  bool finish(Dur within = 5s) {
    bool ok = returned.wait(Clock::now() + within);
    if (!ok) {
      rig.c->Shutdown(1s);  // unstick it so that the test can fail cleanly
      inbuf.close();
    }
    returned.wait();
    inbuf.close();
    EXPECT_TRUE(readerEnded.wait(Clock::now() + 5s)) << "the line reader stops once the dialogue is over";
    t.join();
    return ok;
  }
  ~Dialog() {
    if (t.joinable()) finish();
  }
  std::string text() const { return outbuf.text(); }
};

TEST(Transcript, EndsBeforeOrWhileSending) {
  struct Case {
    const char* name;
    std::string notice;
    std::string input;
    std::function<void(Rig&)> setup;
    std::string want;
    std::vector<std::string> names;  // names sent to the Console, one per Create
  } cases[] = {
      {"Ctrl+D before the first answer", "", "", nullptr, kHead + kName + kNoData, {}},
      {"an empty name is asked again with its bounds", "", "\nMario Rossi\n", nullptr,
       kHead + kName + "  Serve un valore fra 2 e 120 caratteri.\n" + kName + kCompany + kNoData, {}},
      {"a short contact is asked again with its bounds", "", "Mario Rossi\nRossi Srl\n+3\n", nullptr,
       kHead + kName + kCompany + kContact + "  Serve un valore fra 3 e 160 caratteri.\n" + kContact + kNoData, {}},
      {"a 65,536-byte line ends input", "", std::string(65536, 'x') + "\nMario Rossi\n", nullptr,
       kHead + kName + kNoData, {}},
      {"wayland notice", "wayland", "", nullptr,
       "Morvik Pravel — richiesta di assistenza remota\nATTENZIONE: " + std::string(message("wayland")) +
           "\nUn tecnico Morvik riceverà la richiesta e si collegherà a questo computer.\n" + kName + kNoData,
       {}},
      {"a notice the catalogue lacks", "mystery", "", nullptr,
       "Morvik Pravel — richiesta di assistenza remota\nATTENZIONE: \n"
       "Un tecnico Morvik riceverà la richiesta e si collegherà a questo computer.\n" +
           kName + kNoData,
       {}},
      {"empty problem accepted, Console unreachable", "", "Mario Rossi\nRossi Srl\n+39 333\n\n",
       [](Rig& r) { r.api->createErr = Error::make("connect: connection refused"); },
       kHead + kForm + kSending +
           "Errore: Non riesco a raggiungere Morvik. Controlla la connessione a internet e riprova.\n",
       {"Mario Rossi"}},
      {"tab, blanks and a zero-width space between the words", "",
       "  Mario\t  \u200BRossi  \r\nRossi Srl\n+39 333\n\n",
       [](Rig& r) { r.api->createErr = ErrQueueFull; },
       kHead + kForm + kSending +
           "Errore: In questo momento ci sono troppe richieste in coda. Riprova tra poco oppure chiamaci.\n",
       {"Mario Rossi"}},
      {"unsupported platform", "", kFormAnswers, [](Rig& r) { r.unsupported = true; },
       kHead + kForm + "Errore: Questo sistema non è ancora supportato da Morvik Pravel.\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d(c.notice);
    if (c.setup) c.setup(d.rig);
    d.inbuf.push(c.input);
    d.inbuf.close();
    d.start();
    ASSERT_TRUE(d.finish());
    EXPECT_EQ(d.text(), c.want);
    std::vector<std::string> names;
    for (auto& r : d.rig.api->requests()) names.push_back(r.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(Transcript, FullFormThenNoTechnician) {
  Dialog d;
  Signal gate;
  d.rig.api->gets = {test::gated(test::finalStatus("closed"), gate)};
  d.inbuf.push(kFormAnswers);
  d.start();
  ASSERT_TRUE(d.outbuf.waitFor(kWatchLine));
  gate.fire();
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(d.text(), kHead + kForm + kSending + kWait + kWatchLine +
                          "Nessun tecnico disponibile ora. La richiesta K7-42 resta registrata e ti ricontattiamo "
                          "al recapito indicato.\n");
  auto reqs = d.rig.api->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].company, "Rossi Srl");
  EXPECT_EQ(reqs[0].contact, "+39 02 1234567");
  EXPECT_EQ(reqs[0].problem, "stampante");
  EXPECT_EQ(reqs[0].host.hostname, "mac-mini");
}

TEST(Transcript, UpperCaseQWhileWaitingCancels) {
  Dialog d;
  d.rig.api->gets = {test::holdStep()};
  d.inbuf.push(kFormAnswers);
  d.start();
  ASSERT_TRUE(d.outbuf.waitFor(kWatchLine));
  d.inbuf.push("quit\n");  // not "q": ignored
  d.inbuf.push("  Q \n");
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(d.text(), kHead + kForm + kSending + kWait + kWatchLine + std::string(message("cancelled")) + "\n");
  auto reps = d.rig.api->reports();
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].status, "cancelled");
}

TEST(Transcript, RejectedContactIsAskedAgainAlone) {
  Dialog d;
  d.rig.api->createErrs = {
      Error::withPayload("validation", ErrValidation, ValidationFields{{{"contact", {"non valido"}}}})};
  d.rig.api->gets = {test::holdStep()};
  d.inbuf.push(kFormAnswers);
  d.inbuf.push("mario@rossi.example\n");
  d.start();
  ASSERT_TRUE(d.outbuf.waitFor(kWatchLine));
  d.inbuf.push("q\n");
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(d.text(), kHead + kForm + kSending + "Controlla i campi indicati. contact\n" + kContact + kSending +
                          kWait + kWatchLine + std::string(message("cancelled")) + "\n");
  auto reqs = d.rig.api->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].contact, "mario@rossi.example");
  EXPECT_EQ(reqs[1].name, reqs[0].name);
  EXPECT_EQ(reqs[1].company, reqs[0].company);
  EXPECT_EQ(reqs[1].problem, reqs[0].problem);
}

TEST(Transcript, RejectionNamingNoKnownFieldAsksAllAgain) {
  Dialog d;
  d.rig.api->createErrs = {Error::withPayload("validation", ErrValidation, ValidationFields{{{"host", {}}}})};
  d.inbuf.push(kFormAnswers);
  d.inbuf.close();
  d.start();
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(d.text(), kHead + kForm + kSending + "Controlla i campi indicati. host\n" + kName + kNoData);
}

TEST(Transcript, OutOfHoursLineFollowsTheConsole) {
  // The first "wait" comes from Create and counts the desk as open. The
  // Console's "closed office" prints the wait lines again with the line under
  // them, once while it stays closed; opening again prints them without it.
  Dialog d;
  Signal gate;
  d.rig.api->gets = {test::gated(test::pending(false), gate), test::pending(false), test::pending(true),
                     test::holdStep()};
  d.inbuf.push(kFormAnswers);
  d.start();
  ASSERT_TRUE(d.outbuf.waitFor(kWatchLine));
  gate.fire();
  ASSERT_TRUE(d.rig.api->waitGets(4));
  d.inbuf.push("q\n");
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(d.text(), kHead + kForm + kSending + kWait + kWatchLine + kWait + kOutOfHours + kWait +
                          std::string(message("cancelled")) + "\n");
}

TEST(Transcript, LivePrintedOnceAndQStops) {
  Dialog d;
  Signal gate;
  d.rig.api->gets = {test::gated(test::active("Anna", true), gate), test::active("Anna", true),
                     test::active("Anna", true), test::holdStep()};
  d.inbuf.push(kFormAnswers);
  d.start();
  ASSERT_TRUE(d.outbuf.waitFor(kWatchLine));
  gate.fire();
  ASSERT_TRUE(d.rig.api->waitGets(4));
  View live = d.rig.c->Current();
  ASSERT_EQ(live.Screen, "live");
  auto expires = parseRFC3339(live.ExpiresAt);
  ASSERT_TRUE(expires);
  d.inbuf.push("q\n");
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(d.text(), kHead + kForm + kSending + kWait + kWatchLine +
                          "Anna (tecnico Morvik) ha preso in carico la richiesta. Preparo il collegamento sicuro…\n"
                          "SESSIONE ATTIVA: Anna vede il tuo schermo e può usare mouse e tastiera, termina da sola "
                          "alle " +
                          localHourMinute(*expires) + ".\n" + std::string(message("stopped_by_you")) + "\n");
  auto reps = d.rig.api->reports();
  ASSERT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps[1].status, "stopped");
}

TEST(Transcript, InputEndingWhileWatchingKeepsWaitingForTheEnd) {
  Dialog d;
  Signal gate;
  d.rig.api->gets = {test::gated(test::finalStatus("expired"), gate)};
  d.inbuf.push(kFormAnswers);
  d.inbuf.close();
  d.start();
  ASSERT_TRUE(d.outbuf.waitFor(kWatchLine));
  EXPECT_FALSE(d.returned.wait(Clock::now() + 50ms)) << "Ctrl+D while waiting does not end the request";
  gate.fire();
  ASSERT_TRUE(d.finish());
  EXPECT_TRUE(endsWith(d.text(), kWatchLine + "Nessun tecnico disponibile ora. La richiesta K7-42 resta registrata e "
                                          "ti ricontattiamo al recapito indicato.\n"));
}

}  // namespace
}  // namespace pravel
