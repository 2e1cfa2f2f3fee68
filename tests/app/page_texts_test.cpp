// The texts that the page and the text mode share. The page carries its own
// table (`T`) and its own field bounds (`rules`); where the two front ends say
// the same thing, the page's entry must equal the catalogue's sentence or the
// text mode's line, and the bounds must be the text mode's. Read from the page
// as it is built into the program.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "app/catalogue.h"
#include "app/cli.h"
#include "app/page.h"
#include "session/fakes.h"
#include "support/text_list.h"

namespace pravel {
namespace {

// The lines of the page's script between `open` and the next "});" line.
std::vector<std::string> block(std::string_view page, const std::string& open) {
  std::vector<std::string> lines;
  size_t at = page.find("\n" + open + "\n");
  if (at == std::string_view::npos) return lines;
  std::istringstream in{std::string(page.substr(at + open.size() + 2))};
  for (std::string line; std::getline(in, line) && line != "});";) lines.push_back(line);
  return lines;
}

// The page's text table. Every line of it must be one `key: "text"` entry, so
// that an entry written in another form fails here instead of going unseen.
std::map<std::string, std::string> pageTexts() {
  std::map<std::string, std::string> t;
  const std::regex entry(R"re(^  ([a-z_]+): ("(?:[^"\\]|\\.)*"),?$)re");
  for (const std::string& line : block(embeddedPage(), "const T = Object.freeze({")) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) {
      ADD_FAILURE() << "not a text entry: " << line;
      continue;
    }
    auto text = nlohmann::json::parse(m[2].str(), nullptr, false);
    if (!text.is_string()) {
      ADD_FAILURE() << "not a plain string: " << line;
      continue;
    }
    t[m[1]] = text.get<std::string>();
  }
  return t;
}

struct Bounds {
  size_t min, max;
  bool operator==(const Bounds&) const = default;
};

std::map<std::string, Bounds> pageRules() {
  std::map<std::string, Bounds> r;
  const std::regex entry(R"(^  ([a-z]+): Object\.freeze\(\{ min: (\d+), max: (\d+) \}\),?$)");
  for (const std::string& line : block(embeddedPage(), "const rules = Object.freeze({")) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) {
      ADD_FAILURE() << "not a bounds entry: " << line;
      continue;
    }
    r[m[1]] = Bounds{std::stoul(m[2]), std::stoul(m[3])};
  }
  return r;
}

std::string printed(const View& v) {
  std::ostringstream out;
  printView(out, v);
  return out.str();
}

View mk(const char* screen) {
  View v;
  v.Screen = screen;
  v.Code = "K7-42";
  v.Technician = "Anna";
  return v;
}

TEST(PageTexts, ErrorTextsAreTheCataloguesUnlessTheWindowSaysMore) {
  auto t = pageTexts();
  const test::TextList& list = test::textList();
  // The page holds exactly the listed keys.
  const std::set<std::string> want = list.allPageKeys();
  for (const std::string& k : want) EXPECT_TRUE(t.count(k)) << k << " is missing from the page";
  for (const auto& [k, text] : t) EXPECT_TRUE(want.count(k)) << k << " is missing from tests/texts.json";
  // Where the page has its own words (room for advice the terminal line
  // leaves out) they differ; everywhere else the sentence is the catalogue's.
  for (const auto& [code, entry] : list.codes) {
    if (entry.page.empty() || !t.count(entry.page)) continue;
    if (entry.same)
      EXPECT_EQ(t[entry.page], message(code)) << entry.page;
    else
      EXPECT_NE(t[entry.page], message(code)) << entry.page << " is listed as worded apart but is not";
  }
  // A view without a request code reads the same in both front ends.
  for (const auto& [code, sentence] : messagesWithoutCode()) {
    ASSERT_TRUE(list.withoutCode.count(code)) << code << " is missing from tests/texts.json";
    EXPECT_EQ(t[list.withoutCode.at(code)], sentence) << code;
  }
  EXPECT_EQ(t["e_generic_nocode"], texts::kNotStartedNoCode);
}

TEST(PageTexts, LabelsAndLinesAreTheTextModes) {
  auto t = pageTexts();
  for (const cliField& f : cliFields()) {
    if (f.key == "problem") continue;  // the page's label goes without "(facoltativo)"
    EXPECT_EQ(t["f_" + f.key], f.label) << f.key;
  }

  EXPECT_EQ(printed(mk("sending")), t["sending_title"] + "\n");
  View offline = mk("live");
  offline.Offline = true;
  EXPECT_EQ(printed(offline), t["offline"] + "\n");
  View closed = mk("wait");
  closed.OfficeOpen = false;
  std::string wait = printed(closed);
  EXPECT_NE(wait.find("Richiesta inviata. " + t["wait_code_lead"] + " K7-42\n"), std::string::npos) << wait;
  EXPECT_TRUE(wait.ends_with("\n" + t["wait_office_closed"] + "\n")) << wait;
  std::string connecting = printed(mk("connecting"));
  EXPECT_TRUE(connecting.ends_with(" " + t["connecting_pulse"] + "\n")) << connecting;

  // The intro line, as the dialogue prints it before the first field.
  test::Rig rig({.frontEnd = true});
  std::istringstream in;
  std::ostringstream out;
  Signal readerEnded;
  runCLI(*rig.c, in, out, readerEnded);
  ASSERT_TRUE(readerEnded.wait(Clock::now() + std::chrono::seconds(5)));
  EXPECT_NE(out.str().find("\n" + t["form_lead"] + "\n"), std::string::npos) << out.str();
}

// The bounds of the four fields are the same numbers in both front ends. They
// count differently, as each front end's own text measure does: the page in
// UTF-16 code units (what String.length and maxlength count), the text mode in
// code points; the window test `FieldLimitsAsEachFrontEndCounts` shows both at
// work on the same inputs.
TEST(PageTexts, FieldBoundsAreTheTextModes) {
  auto rules = pageRules();
  ASSERT_EQ(rules.size(), cliFields().size());
  for (const cliField& f : cliFields()) {
    ASSERT_TRUE(rules.count(f.key)) << f.key;
    EXPECT_EQ(rules[f.key], (Bounds{f.min, f.max})) << f.key;
  }
}

}  // namespace
}  // namespace pravel
