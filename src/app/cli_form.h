// The text mode's form: its four fields, their bounds, and the cleaning every
// typed value goes through before it is checked and sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pravel {

// One field of the form; `min` and `max` bound its length in code points.
struct cliField {
  std::string key;
  std::string label;
  std::string hint;  // may be empty
  size_t min;
  size_t max;
  // True when the code-point count of `s` (a bad byte counting as one) lies
  // in [min, max].
  bool valid(std::string_view s) const;
};

// name, company, contact, problem, in the order they are asked.
const std::vector<cliField>& cliFields();

// The prompt for `f`, without a line end: the label, the hint in parentheses
// when there is one, then ": ".
std::string cliPrompt(const cliField& f);

// The fields to ask again after the Console rejected `rejected` (field keys):
// those of cliFields named there, in the table's order; all four when none is.
std::vector<const cliField*> cliFieldsNamed(const std::vector<std::string>& rejected);

// Replaces each run of control, zero-width and directional characters by one
// blank, then joins the words between runs of Unicode white space with single
// blanks. Bad UTF-8 bytes are kept as they are.
std::string cliClean(std::string_view s);

}  // namespace pravel
