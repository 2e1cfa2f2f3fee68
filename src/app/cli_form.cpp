#include "app/cli_form.h"

#include "app/catalogue.h"
#include "base/utf8.h"

namespace pravel {

bool cliField::valid(std::string_view s) const {
  size_t n = countCodePoints(s);
  return n >= min && n <= max;
}

const std::vector<cliField>& cliFields() {
  static const std::vector<cliField> fields = {
      {"name", std::string(texts::kNameLabel), "", 2, 120},
      {"company", std::string(texts::kCompanyLabel), "", 2, 160},
      {"contact", std::string(texts::kContactLabel), std::string(texts::kContactHint), 3, 160},
      {"problem", std::string(texts::kProblemLabel), "", 0, 500},
  };
  return fields;
}

std::string cliPrompt(const cliField& f) {
  std::string p = f.label;
  if (!f.hint.empty()) p += " (" + f.hint + ")";
  return p + ": ";
}

std::vector<const cliField*> cliFieldsNamed(const std::vector<std::string>& rejected) {
  std::vector<const cliField*> ask;
  for (const cliField& f : cliFields())
    for (const std::string& name : rejected)
      if (name == f.key) {
        ask.push_back(&f);
        break;
      }
  if (ask.empty())
    for (const cliField& f : cliFields()) ask.push_back(&f);
  return ask;
}

std::string cliClean(std::string_view s) {
  std::string blanked;
  bool inRun = false;
  for (size_t i = 0; i < s.size();) {
    Decoded d = decodeAt(s, i);
    if (isCtrlChar(d.cp)) {
      if (!inRun) blanked += ' ';
      inRun = true;
    } else {
      blanked.append(s.substr(i, d.len));
      inRun = false;
    }
    i += d.len;
  }
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  std::string_view b = blanked;
  for (size_t i = 0; i < b.size();) {
    Decoded d = decodeAt(b, i);
    if (isUnicodeSpace(d.cp)) {
      flush();
    } else {
      word.append(b.substr(i, d.len));
    }
    i += d.len;
  }
  flush();
  return out;
}

}  // namespace pravel
