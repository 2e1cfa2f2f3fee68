// Every view the text mode prints, over every message code and with each value
// a sentence may name (request code, technician, end time) given or empty: no
// line has an empty slot. The page's own run of the same table is in
// tests/page/screens.test.mjs.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/catalogue.h"
#include "app/cli.h"
#include "session/codes.h"
#include "support/text_list.h"

namespace pravel {
namespace {

// What an empty value leaves in a sentence: a placeholder, a doubled or
// leading blank, a blank before punctuation, a colon or "codice" with nothing
// after it. Empty when the text is sound.
std::string emptySlot(const std::string& printed) {
  std::istringstream in(printed);
  bool first = true;
  for (std::string line; std::getline(in, line); first = false) {
    if (line.empty()) {
      if (first) continue;  // the blank line before the wait screen's lines
      return "an empty line";
    }
    for (const char* bad : {"{}", "{code}", "%s", "  ", " .", " ,", " :", " ;", "( ", " )", "«»", "codice ."})
      if (line.find(bad) != std::string::npos) return "\"" + std::string(bad) + "\" in: " + line;
    if (line.front() == ' ' || line.back() == ' ') return "a blank at an end of: " + line;
    if (line.back() == ':' || line.ends_with("codice")) return "nothing after: " + line;
  }
  return "";
}

TEST(Slots, TheCheckFindsWhatAnEmptyValueLeaves) {
  for (const char* bad : {"La richiesta  resta registrata\n", " (tecnico Morvik) ha preso\n",
                          "comunica questo codice: \n", "comunica questo codice:\n", "il codice {}.\n",
                          "il codice .\n", "tastiera , termina\n", "\nuno\n\ndue\n"})
    EXPECT_NE(emptySlot(bad), "") << bad;
  EXPECT_EQ(emptySlot("\nRichiesta inviata.\nIn attesa del tecnico.\n"), "");
}

// Every code a view may carry: those with a sentence, those shown with the
// generic one, the controller's own, one the program does not know, none.
std::set<std::string> allCodes() {
  std::set<std::string> codes = {"", "no_such_code"};
  for (const auto& [c, entry] : test::textList().codes) codes.insert(c);
  for (const std::string& c : test::textList().generic) codes.insert(c);
  for (const Error& e : codeTable()) codes.insert(e.text());
  return codes;
}

TEST(Slots, EveryCodeIsListed) {
  std::set<std::string> listed(test::textList().generic.begin(), test::textList().generic.end());
  for (const auto& [c, entry] : test::textList().codes) listed.insert(c);
  for (const Error& e : codeTable()) EXPECT_TRUE(listed.count(e.text())) << e.text() << " is missing from tests/texts.json";
}

TEST(Slots, NoPrintedViewHasAnEmptySlot) {
  const std::string code = "K7-42", technician = "Anna Bianchi";
  const std::string screens[] = {"form", "sending", "wait", "connecting", "live", "end", "none", "error"};
  for (const std::string& screen : screens)
    for (const std::string& msg : allCodes()) {
      // An end view carries one of the end codes, each with its sentence.
      if (screen == "end" && message(msg).empty()) continue;
      for (const std::string& c : {std::string(), code, std::string(" \t")})
        for (const std::string& tech : {std::string(), technician, std::string("\u200B")})
          for (const std::string& expires : {std::string(), std::string("2025-03-07T16:00:00+01:00")})
            for (bool flag : {false, true}) {
              View v;
              v.Screen = screen;
              v.Message = msg;
              v.Code = c;
              v.Technician = tech;
              v.ExpiresAt = expires;
              v.OfficeOpen = flag;
              v.Offline = flag;
              if (screen == "form" && flag) v.Fields = {"name", "contact"};
              std::ostringstream out;
              printView(out, v);
              const std::string printed = out.str();
              const std::string what = screen + " message=" + msg + " code=\"" + c + "\" technician=\"" + tech +
                                       "\" expires=\"" + expires + "\" flags=" + (flag ? "on" : "off");
              EXPECT_NE(printed, "") << what;
              EXPECT_EQ(emptySlot(printed), "") << what << "\n" << printed;
              // A value that is there is named where its sentence has room for it.
              if (c == code && (screen == "wait" || screen == "none")) {
                EXPECT_NE(printed.find(code), std::string::npos) << what << "\n" << printed;
              }
              if (tech == technician && (screen == "connecting" || (screen == "live" && !flag))) {
                EXPECT_NE(printed.find(technician), std::string::npos) << what << "\n" << printed;
              }
            }
    }
}

}  // namespace
}  // namespace pravel
