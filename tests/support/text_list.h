// The one list of message codes and page text keys (tests/texts.json), as the
// C++ tests read it. The page's tests read the same file.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pravel::test {

struct TextList {
  struct Code {
    std::string page;   // the page's key for the code's text; empty: none
    bool same = false;  // that text is the catalogue's sentence
  };
  std::map<std::string, Code> codes;               // every code with a catalogue sentence
  std::vector<std::string> generic;                // codes shown with the generic sentence
  std::map<std::string, std::string> withoutCode;  // code -> page key of its code-less sentence
  std::vector<std::string> pageKeys;               // the page's other keys

  // Every key the page's table must hold, no more.
  std::set<std::string> allPageKeys() const;
};

// Read once; a file that does not parse fails the calling test.
const TextList& textList();

}  // namespace pravel::test
