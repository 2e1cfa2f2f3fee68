#include "base/timings.h"

#include <algorithm>
#include <iterator>

namespace pravel {

namespace {

// Every field of Timings. The checks below stop the build when a field is
// added to the struct but not here, or named twice.
constexpr Dur Timings::*kFields[] = {
    &Timings::consoleConnect, &Timings::consoleTLS,     &Timings::consoleHeaders,  &Timings::consoleOverall,
    &Timings::createTimeout,  &Timings::reportTimeout,  &Timings::shutdownWait,    &Timings::minPoll,
    &Timings::maxPoll,        &Timings::defaultPoll,    &Timings::minSilence,      &Timings::defaultLength,
    &Timings::maxLength,      &Timings::downloadConnect, &Timings::downloadTLS,    &Timings::downloadHeaders,
    &Timings::downloadOverall, &Timings::detachTry,     &Timings::relayWait,       &Timings::relayCheck,
    &Timings::idPause,        &Timings::idQueryLimit,   &Timings::idOutputGrace,   &Timings::killPause,
    &Timings::scratchMaxAge,  &Timings::unpackTool,     &Timings::factTool,        &Timings::permQuery,
    &Timings::desktopPlanLife, &Timings::desktopPlanKeep, &Timings::reportFloor,  &Timings::endMargin,
    &Timings::lockWait,       &Timings::lockCheck,
};

// Limits against a hung tool: a test's shrunken times do not make a loaded
// machine answer faster, so these keep their size (tests that want them short
// set them).
constexpr Dur Timings::*kUnscaled[] = {&Timings::listingLimit, &Timings::killPass};

constexpr bool eachNamedOnce() {
  for (size_t i = 0; i < std::size(kFields); ++i) {
    for (size_t j = i + 1; j < std::size(kFields); ++j)
      if (kFields[i] == kFields[j]) return false;
    for (auto u : kUnscaled)
      if (kFields[i] == u) return false;
  }
  return kUnscaled[0] != kUnscaled[1];
}

static_assert(sizeof(Timings) == (std::size(kFields) + std::size(kUnscaled)) * sizeof(Dur),
              "Timings has a field that neither kFields nor kUnscaled lists");
static_assert(eachNamedOnce(), "kFields names a field of Timings twice");

}  // namespace

Timings Timings::scaled(double factor) const {
  Timings t = *this;
  for (Dur Timings::*field : kFields)
    t.*field = Dur(static_cast<Dur::rep>(static_cast<double>((t.*field).count()) * factor));
  return t;
}

Dur finalReportTime(const Timings& t, Dur elapsed) {
  const Dur left = t.shutdownWait - t.endMargin - elapsed;
  return std::max(t.reportFloor, std::min(t.reportTimeout, left));
}

}  // namespace pravel
