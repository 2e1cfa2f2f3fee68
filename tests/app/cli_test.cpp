// The text mode's pieces: catalogue lookups, cleaning and bounds of typed
// values, how each screen prints, the line reader's limits and the view queue.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/cli.h"
#include "base/timefmt.h"
#include "engine/artifacts.h"
#include "support/text_list.h"

namespace pravel {
namespace {

TEST(Catalogue, LookupsAndSharedTexts) {
  EXPECT_EQ(message("closed_by_you"), message("stopped_by_you"));
  EXPECT_EQ(message("cancelled"),
            "Richiesta annullata. Nessuno si è collegato e i file temporanei sono stati rimossi.");
  EXPECT_EQ(message("prepare_failed"), "") << "codes without a sentence give an empty text";
  EXPECT_EQ(message(""), "");
  // The catalogue holds a sentence for exactly the listed codes.
  for (const auto& [c, entry] : test::textList().codes) EXPECT_NE(message(c), "") << c << " has no sentence";
  for (const auto& [c, sentence] : messages())
    EXPECT_TRUE(test::textList().codes.count(c)) << c << " is missing from tests/texts.json";
  for (const std::string& c : test::textList().generic) EXPECT_EQ(message(c), "") << c << " is listed as generic";
}

// The figure the sentence asks the user to free is the most any preparation
// checks for, rounded up to the next hundred megabytes.
TEST(Catalogue, NoSpaceNamesTheRoomThePreparationChecks) {
  uint64_t most = 0;
  for (const auto& [key, a] : builtinArtifacts()) most = std::max(most, a.room);
  ASSERT_GT(most, 0u);
  const uint64_t hundreds = (most + 99'999'999) / 100'000'000;
  EXPECT_NE(std::string(message("no_space")).find("Libera almeno " + std::to_string(hundreds * 100) + " MB "),
            std::string::npos)
      << message("no_space");
}

// The sentences a person who needs help reads when something stands in the
// way: each says what happened and what to do next, sends them to no one they
// cannot reach, and names no detail that may be wrong.
TEST(Catalogue, RefusalsSayWhatHelps) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> has, hasNot;
  } cases[] = {
      {"an installed RustDesk that reopens", std::string(message("rustdesk_agent_running")),
       {"installato", "si riapre da solo", "Chiamaci"}, {"Cestino", "Applicazioni", "riavvia"}},
      {"an earlier clean-up unfinished, before a request exists", messagesWithoutCode().at("teardown_incomplete"),
       {"Riavvia il computer", "apri di nuovo Morvik Pravel", "chiamaci"}, {"un tecnico", "prossimo avvio"}},
      {"a proxy refusing the credentials", std::string(message("proxy_auth")),
       {"impostati su questo computer", "reparto informatico"}, {"che ho"}},
      {"a proxy asking what RustDesk cannot give", std::string(message("proxy_relay_auth")),
       {"il programma può usare solo un nome utente e una password"}, {"accetta solo"}},
      {"a proxy refusing the relay", std::string(message("proxy_relay_refused")), {"reparto informatico"},
       {"0", "1", "2", "porte"}},
      {"another user's IPC directory", std::string(message("foreign_ipc_dir")), {"riavviarlo, poi riprova"},
       {"non lo avvio"}},
      {"a key the help desk's server refused", std::string(message("relay_key_mismatch")),
       {"non ha riconosciuto la sessione", "Chiamaci"}, {"rete"}},
      {"the lock file unusable", std::string(texts::kLockUnusable), {"Riavvia il computer", "chiamaci"},
       {"blocco", "(", "{}"}},
      {"the state directory taken", fill(texts::kStateDirTaken, {"/x"}), {"La cartella di lavoro /x", "eliminarla"},
       {"riavvia"}},
  };
  for (const auto& c : cases) {
    for (const auto& h : c.has) EXPECT_NE(c.text.find(h), std::string::npos) << c.name << ": " << c.text;
    for (const auto& h : c.hasNot) EXPECT_EQ(c.text.find(h), std::string::npos) << c.name << ": " << h;
  }
}

TEST(Catalogue, FillPutsValuesInOrderAndNeverRereadsThem) {
  struct Case {
    const char* name;
    std::string_view text;
    std::initializer_list<std::string_view> values;
    std::string want;
  } cases[] = {
      {"two values in order", "fra {} e {} caratteri", {"2", "120"}, "fra 2 e 120 caratteri"},
      {"at both ends", "{} e {}", {"a", "b"}, "a e b"},
      {"a value holding a placeholder stays as it is", "{} (tecnico) {}", {"{}", "x"}, "{} (tecnico) x"},
      {"an empty value", "tastiera{}.", {""}, "tastiera."},
      {"a placeholder beyond the values stays", "{} e {}", {"a"}, "a e {}"},
      {"values beyond the placeholders are left out", "fisso", {"a"}, "fisso"},
      {"a lone brace is text", "{ {x} }{", {"a"}, "{ {x} }{"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.text, c.values), c.want) << c.name;
}

TEST(CliClean, ControlAndSpaceRuns) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"blanks around, tab, two blanks and a zero-width space between", "  Mario\t  \u200BRossi  ", "Mario Rossi"},
      {"zero-width space inside a word splits it", "Ma\u200Brio", "Ma rio"},
      {"right-to-left override inside a word", "Ma\u202Erio", "Ma rio"},
      {"run of mixed controls is one blank", "a\x01\x02\u200D\u2066\x7F" "b", "a b"},
      {"no-break space and next line are white space", "a\u00A0\u00A0b\u0085c", "a b c"},
      {"ideographic space", "\u3000a\u3000b\u3000", "a b"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
      {"carriage return and line feed", "a\r\nb", "a b"},
      {"only controls and spaces", "\t \u200B \u00A0", ""},
      {"accents and other scripts kept", "Zoë Müller 山田", "Zoë Müller 山田"},
      {"bad bytes kept as they are", "a\xff" "b", "a\xff" "b"},
      {"U+2010 hyphen is not a control", "a\u2010b", "a\u2010b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cliClean(c.in), c.want) << c.name;
}

TEST(CliField, BoundsInCodePoints) {
  const auto& f = cliFields();
  ASSERT_EQ(f.size(), 4u);
  const cliField& name = f[0];
  const cliField& problem = f[3];
  std::string e120, e121;
  for (int i = 0; i < 120; ++i) e120 += "è";
  e121 = e120 + "è";
  struct Case {
    const cliField* field;
    std::string value;
    bool want;
  } cases[] = {
      {&name, "", false},        {&name, "M", false},          {&name, "Mo", true},
      {&name, e120, true},       {&name, e121, false},         {&name, std::string(120, 'a'), true},
      {&name, std::string(119, 'a') + "\xff", true},  // a bad byte counts as one
      {&problem, "", true},      {&problem, std::string(500, 'x'), true}, {&problem, std::string(501, 'x'), false},
      {&f[2], "ab", false},      {&f[2], "abc", true},          {&f[1], std::string(161, 'c'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.field->valid(c.value), c.want) << c.field->key << " of " << c.value.size() << " bytes";
}

View mk(std::string screen) {
  View v;
  v.Screen = std::move(screen);
  return v;
}

TEST(PrintView, EveryScreen) {
  WallTime at = *parseRFC3339("2025-03-07T13:05:09Z");
  std::string hhmm = localHourMinute(at);

  View wait = mk("wait");
  wait.Code = "K7-42";
  wait.OfficeOpen = true;
  View waitClosed = wait;
  waitClosed.OfficeOpen = false;
  View waitOffline = wait;
  waitOffline.Offline = true;
  View conn = mk("connecting");
  conn.Technician = "Anna";
  View live = mk("live");
  live.Technician = "Anna";
  live.ExpiresAt = "2025-03-07T13:05:09Z";
  View liveNoEnd = live;
  liveNoEnd.ExpiresAt = "";
  View liveBadEnd = live;
  liveBadEnd.ExpiresAt = "domani";
  View liveOff = live;
  liveOff.Offline = true;
  View form = mk("form");
  form.Message = "invalid";
  form.Fields = {"contact", "name"};
  View none = mk("none");
  none.Code = "K7-42";
  View err = mk("error");
  err.Message = "network";
  View errGeneric = mk("error");
  errGeneric.Message = "prepare_failed";
  errGeneric.Code = "K7-42";
  View end = mk("end");
  end.Message = "technician_closed";
  View endUnknown = mk("end");
  endUnknown.Message = "mystery";
  // The Console's texts are values, never read as placeholders.
  View connBraces = conn;
  connBraces.Technician = "{} Anna {}";
  View liveBraces = live;
  liveBraces.Technician = "{}";
  View other = mk("mystery");
  View otherOffline = other;
  otherOffline.Offline = true;

  struct Case {
    const char* name;
    View v;
    std::string want;
  } cases[] = {
      {"sending", mk("sending"), "Invio della richiesta…\n"},
      {"wait", wait,
       "\nRichiesta inviata. Se ti chiamiamo, comunica questo codice: K7-42\n"
       "In attesa del tecnico. Lascia aperto questo terminale.\n"},
      {"wait out of hours", waitClosed,
       "\nRichiesta inviata. Se ti chiamiamo, comunica questo codice: K7-42\n"
       "In attesa del tecnico. Lascia aperto questo terminale.\n"
       "Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.\n"},
      {"wait never prints the offline line", waitOffline,
       "\nRichiesta inviata. Se ti chiamiamo, comunica questo codice: K7-42\n"
       "In attesa del tecnico. Lascia aperto questo terminale.\n"},
      {"connecting", conn,
       "Anna (tecnico Morvik) ha preso in carico la richiesta. Preparo il collegamento sicuro…\n"},
      {"live with end time", live,
       "SESSIONE ATTIVA: Anna vede il tuo schermo e può usare mouse e tastiera, termina da sola alle " + hhmm +
           ".\n"},
      {"live without end time", liveNoEnd,
       "SESSIONE ATTIVA: Anna vede il tuo schermo e può usare mouse e tastiera.\n"},
      {"live with an unreadable end time", liveBadEnd,
       "SESSIONE ATTIVA: Anna vede il tuo schermo e può usare mouse e tastiera.\n"},
      {"a technician named with braces", connBraces,
       "{} Anna {} (tecnico Morvik) ha preso in carico la richiesta. Preparo il collegamento sicuro…\n"},
      {"live, a technician named with braces", liveBraces,
       "SESSIONE ATTIVA: {} vede il tuo schermo e può usare mouse e tastiera, termina da sola alle " + hhmm +
           ".\n"},
      {"live offline", liveOff, "Collegamento con Morvik interrotto, sto riprovando…\n"},
      {"form", form, "Controlla i campi indicati. contact, name\n"},
      {"none", none,
       "Nessun tecnico disponibile ora. La richiesta K7-42 resta registrata e ti ricontattiamo al recapito "
       "indicato.\n"},
      {"error", err, "Errore: Non riesco a raggiungere Morvik. Controlla la connessione a internet e riprova.\n"},
      {"error without a sentence", errGeneric,
       "Errore: Il collegamento non è partito. Riprova, oppure comunica al tecnico il codice K7-42.\n"},
      {"end", end,
       "Il tecnico ha chiuso la sessione. Il collegamento è chiuso e i file temporanei sono stati rimossi.\n"},
      {"end without a sentence", endUnknown, "\n"},
      {"other screen", other, ""},
      {"other screen offline", otherOffline, "Collegamento con Morvik interrotto, sto riprovando…\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    printView(out, c.v);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

// Every code on an error screen, with a request code and without one: no
// line names an empty code ("codice .") or keeps a placeholder, and the
// request code is named whenever the line asks for one.
TEST(PrintView, ErrorLinesNeverNameAnEmptyCode) {
  std::vector<std::string> codes = {"prepare_failed", "launch_failed", "id_unavailable", "password_not_set",
                                    "invalid_start",  "internal_error", "mystery",       ""};
  for (const auto& [code, sentence] : messages()) codes.push_back(code);
  for (const std::string& message : codes) {
    for (const char* requestCode : {"K7-42", "", " \t"}) {
      SCOPED_TRACE(message + " with code \"" + requestCode + "\"");
      View v = mk("error");
      v.Message = message;
      v.Code = requestCode;
      std::ostringstream out;
      printView(out, v);
      const std::string shown = out.str();
      EXPECT_TRUE(shown.starts_with("Errore: ") && shown.ends_with("\n") && shown.size() > 30) << shown;
      EXPECT_EQ(shown.find('{'), std::string::npos) << shown;
      EXPECT_EQ(shown.find('}'), std::string::npos) << shown;
      if (std::string(requestCode) == "K7-42") {
        if (shown.find("codice") != std::string::npos) {
          EXPECT_NE(shown.find("codice K7-42."), std::string::npos) << shown;
        }
      } else {
        EXPECT_EQ(shown.find("codice"), std::string::npos) << shown;
      }
    }
  }
  // The two views that come without a code, as the user reads them.
  View leftovers = mk("error");
  leftovers.Message = "teardown_incomplete";
  View internal = mk("error");
  internal.Message = "internal_error";
  for (const auto& [v, want] : {std::pair{leftovers, "Errore: " + messagesWithoutCode().at("teardown_incomplete")},
                                {internal, std::string("Errore: Il collegamento non è partito. Riprova, oppure chiamaci.")}}) {
    std::ostringstream out;
    printView(out, v);
    EXPECT_EQ(out.str(), want + "\n");
  }
}

TEST(ViewKey, WhatCausesAReprint) {
  View base = mk("wait");
  base.Code = "K7-42";
  base.OfficeOpen = true;
  struct Case {
    const char* name;
    void (*change)(View&);
    bool reprint;
  } cases[] = {
      {"another code", [](View& v) { v.Code = "Z9-99"; }, false},
      {"an expiry", [](View& v) { v.ExpiresAt = "2025-03-07T14:05:09Z"; }, false},
      {"start and end times", [](View& v) { v.StartedAt = v.EndedAt = "2025-03-07T14:05:09Z"; }, false},
      {"rejected fields", [](View& v) { v.Fields = {"name"}; }, false},
      {"a notice", [](View& v) { v.Notice = "wayland"; }, false},
      {"another screen", [](View& v) { v.Screen = "connecting"; }, true},
      {"a message", [](View& v) { v.Message = "cancelled"; }, true},
      {"a technician", [](View& v) { v.Technician = "Anna"; }, true},
      {"offline", [](View& v) { v.Offline = true; }, true},
      {"out of hours", [](View& v) { v.OfficeOpen = false; }, true},
  };
  for (const auto& c : cases) {
    View changed = base;
    c.change(changed);
    EXPECT_EQ(viewKey(base) != viewKey(changed), c.reprint) << c.name;
  }
  // A technician's name cannot pass for the flags after it.
  View named = mk("live");
  named.Technician = "Anna|offline";
  View offline = mk("live");
  offline.Technician = "Anna";
  offline.Offline = true;
  EXPECT_NE(viewKey(named), viewKey(offline));
}

TEST(ReadInputLine, LineEndsAndLimits) {
  std::string max(kMaxInputLine, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // read before the input counts as ended
  } cases[] = {
      {"line feeds", "a\nb\n", {"a", "b"}},
      {"carriage return and line feed", "a\r\nb\r\n", {"a", "b"}},
      {"last line without a line end", "a\nb", {"a", "b"}},
      {"empty lines count", "\n\na\n", {"", "", "a"}},
      {"nothing", "", {}},
      {"a lone carriage return stays", "a\rb\n", {"a\rb"}},
      {"65,535 bytes is a line", max + "\n" + "next\n", {max, "next"}},
      {"65,535 bytes before a carriage return and line feed", max + "\r\nnext\n", {max, "next"}},
      {"65,535 bytes at the end of input", max, {max}},
      {"65,536 bytes end input", "a\n" + max + "x\nnext\n", {"a"}},
      {"65,536 bytes at the end of input end it", max + "x", {}},
      {"a long line without any line end", std::string(200000, 'y'), {}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::vector<std::string> got;
    std::string line;
    while (readInputLine(in, line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(ViewQueue, FullQueueDropsAllButFinalViews) {
  std::deque<View> q;
  for (size_t i = 0; i < kViewQueue; ++i) EXPECT_TRUE(offerView(q, mk(i % 2 ? "live" : "wait")));
  EXPECT_FALSE(offerView(q, mk("live")));
  EXPECT_FALSE(offerView(q, mk("connecting")));
  for (const char* s : {"error", "end", "none"}) EXPECT_TRUE(offerView(q, mk(s))) << s;
  ASSERT_EQ(q.size(), kViewQueue + 3);
  EXPECT_EQ(q.back().Screen, "none");
  EXPECT_FALSE(terminalScreen("live"));
  EXPECT_FALSE(terminalScreen("form"));
}

// The inbox between the line reader, the render callback and the dialogue.
TEST(Inbox, LinesAreHandedOverOneAtATimeAndTheReaderStopsWhenTheDialogueEnds) {
  using namespace std::chrono_literals;
  auto waitFor = [](std::future<bool>& f) { return f.wait_for(5s) == std::future_status::ready; };
  Inbox inbox;

  // No read-ahead: the reader waits until its line is taken.
  auto first = std::async(std::launch::async, [&] { return inbox.handLine("uno"); });
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout) << "the reader waits for the line to be taken";
  EXPECT_EQ(inbox.takeLine(), "uno");
  ASSERT_TRUE(waitFor(first));
  EXPECT_TRUE(first.get());

  // While watching, views and lines come through the same call.
  inbox.postView(mk("live"));
  auto second = std::async(std::launch::async, [&] { return inbox.handLine("q"); });
  Inbox::Event view = inbox.next(false);
  ASSERT_TRUE(view.view);
  EXPECT_EQ(view.view->Screen, "live");
  Inbox::Event line = inbox.next(true);
  EXPECT_FALSE(line.view);
  EXPECT_EQ(line.line, "q");
  ASSERT_TRUE(waitFor(second));
  EXPECT_TRUE(second.get());

  // Views on the screen waited past are skipped.
  inbox.postView(mk("sending"));
  inbox.postView(mk("sending"));
  inbox.postView(mk("wait"));
  EXPECT_EQ(inbox.takeViewNot("sending").Screen, "wait");

  // The dialogue's end releases a reader waiting with a line, and refuses the next.
  auto waiting = std::async(std::launch::async, [&] { return inbox.handLine("tardi"); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  inbox.close();
  ASSERT_TRUE(waitFor(waiting)) << "the reader is released by the dialogue's end";
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(inbox.handLine("dopo"));

  // The end of input: no line, and while watching an event with neither.
  Inbox ended;
  ended.endInput();
  EXPECT_EQ(ended.takeLine(), std::nullopt);
  Inbox::Event e = ended.next(true);
  EXPECT_FALSE(e.view);
  EXPECT_FALSE(e.line);
}

}  // namespace
}  // namespace pravel
