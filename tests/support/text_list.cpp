#include "support/text_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/paths.h"

namespace pravel::test {

namespace {

TextList load() {
  TextList l;
  const std::string path = sourceDir() + "/tests/texts.json";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    ADD_FAILURE() << path << " is not JSON";
    return l;
  }
  const nlohmann::json codes = j.value("codes", nlohmann::json::object());
  for (const auto& [code, entry] : codes.items()) {
    TextList::Code c;
    c.page = entry.value("page", "");
    c.same = entry.value("wording", "") == "same";
    l.codes[code] = c;
  }
  l.generic = j.value("generic", std::vector<std::string>{});
  l.withoutCode = j.value("without_code", std::map<std::string, std::string>{});
  l.pageKeys = j.value("page_keys", std::vector<std::string>{});
  if (l.codes.empty() || l.pageKeys.empty()) ADD_FAILURE() << path << " lists no codes or no page keys";
  return l;
}

}  // namespace

std::set<std::string> TextList::allPageKeys() const {
  std::set<std::string> all(pageKeys.begin(), pageKeys.end());
  for (const auto& [code, c] : codes)
    if (!c.page.empty()) all.insert(c.page);
  for (const auto& [code, key] : withoutCode) all.insert(key);
  return all;
}

const TextList& textList() {
  static const TextList list = load();
  return list;
}

}  // namespace pravel::test
