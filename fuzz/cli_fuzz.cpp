// The text mode's handling of outside text: what the user types (the line
// reader, cliClean, the field bounds) and what the Console sends that the
// terminal shows (request code, technician, rejected field names).
//
// The input's first byte picks the part; the rest is the text.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/cli.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "session/view.h"

namespace {

using pravel::decodeAt;

// cliClean: no control, zero-width or directional character survives; words
// are separated by exactly one blank; nothing else is lost or added; a second
// cleaning changes nothing.
void checkClean(std::string_view in) {
  std::string out = pravel::cliClean(in);
  FUZZ_CHECK(out.size() <= in.size());
  FUZZ_CHECK(out.empty() || (out.front() != ' ' && out.back() != ' '));
  FUZZ_CHECK(out.find("  ") == std::string::npos);
  std::string keptIn, keptOut;
  for (size_t i = 0; i < out.size();) {
    auto d = decodeAt(out, i);
    FUZZ_CHECK(!pravel::isCtrlChar(d.cp));
    FUZZ_CHECK(d.cp == ' ' || !pravel::isUnicodeSpace(d.cp));
    if (d.cp != ' ') keptOut.append(out, i, d.len);
    i += d.len;
  }
  for (size_t i = 0; i < in.size();) {
    auto d = decodeAt(in, i);
    if (!pravel::isCtrlChar(d.cp) && !pravel::isUnicodeSpace(d.cp)) keptIn.append(in.substr(i, d.len));
    i += d.len;
  }
  FUZZ_CHECK(keptIn == keptOut);
  FUZZ_CHECK(pravel::cliClean(out) == out);

  // The field bounds count code points, a bad byte as one.
  size_t n = pravel::countCodePoints(out);
  FUZZ_CHECK(n <= out.size() && n * 4 >= out.size());
  for (const auto& f : pravel::cliFields()) {
    if (n > f.max) FUZZ_CHECK(!f.valid(out));
    if (n >= f.min) FUZZ_CHECK(f.valid(pravel::cut(out, f.max)));
    if (n < f.min) FUZZ_CHECK(!f.valid(out));
  }
}

// The line reader: lines without their line ends, in order, up to the end of
// input or the first line that is too long.
void checkLines(std::string_view in) {
  std::vector<std::string> want;
  size_t at = 0;
  for (;;) {
    size_t nl = in.find('\n', at);
    if (nl == std::string_view::npos) {
      std::string_view last = in.substr(at);
      if (!last.empty() && last.size() <= pravel::kMaxInputLine) want.emplace_back(last);
      break;
    }
    std::string_view line = in.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > pravel::kMaxInputLine) break;
    want.emplace_back(line);
    at = nl + 1;
  }
  std::istringstream stream{std::string(in)};
  std::vector<std::string> got;
  std::string line;
  while (pravel::readInputLine(stream, line)) got.push_back(line);
  FUZZ_CHECK(got == want);
}

// What the terminal is given for a view whose texts come from the Console:
// line feeds only where the layout puts them, and no other control, zero-width
// or directional character, whatever the Console sent.
void checkPrinted(std::string_view in) {
  static const char* const screens[] = {"sending", "wait", "connecting", "live", "form",
                                        "none",    "error", "end",       "other"};
  auto parts = fuzz::split(in, 5);
  unsigned char pick = parts[0].empty() ? 0 : static_cast<unsigned char>(parts[0][0]);
  pravel::View v;
  v.Screen = screens[pick % 9];
  v.Offline = pick & 0x10;
  v.OfficeOpen = pick & 0x20;
  v.Code = std::string(parts[1]);
  v.Technician = std::string(parts[2]);
  v.Message = std::string(parts[3]);
  for (auto f : fuzz::split(parts[4], 3))
    if (!f.empty()) v.Fields.emplace_back(f);
  std::ostringstream out;
  pravel::printView(out, v);
  std::string printed = out.str();

  // The fixed text of each screen holds as many line feeds as it does when
  // the Console's texts are plain.
  pravel::View plain = v;
  plain.Code = "K";
  plain.Technician = "T";
  for (auto& f : plain.Fields) f = "f";
  std::ostringstream ref;
  pravel::printView(ref, plain);
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  FUZZ_CHECK(lines(printed) == lines(ref.str()));
  for (size_t i = 0; i < printed.size();) {
    auto d = decodeAt(printed, i);
    FUZZ_CHECK(d.cp == '\n' || !pravel::isCtrlChar(d.cp));
    i += d.len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      checkClean(rest);
      break;
    case 1:
      checkLines(rest);
      break;
    case 2: {
      // One line close to the limit, then the rest: the limit's edges.
      std::string longer(pravel::kMaxInputLine - 4 + (rest.empty() ? 0 : rest[0] % 8), 'x');
      longer += rest;
      checkLines(longer);
      break;
    }
    default:
      checkPrinted(rest);
      break;
  }
  return 0;
}
