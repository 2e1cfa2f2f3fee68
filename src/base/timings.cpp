#include "base/timings.h"

#include <initializer_list>

namespace pravel {

Timings Timings::scaled(double factor) const {
  Timings t = *this;
  auto s = [factor](Dur& d) {
    d = Dur(static_cast<Dur::rep>(static_cast<double>(d.count()) * factor));
  };
  for (Dur* d : {&t.consoleConnect, &t.consoleTLS, &t.consoleHeaders, &t.consoleOverall,
                 &t.createTimeout, &t.reportTimeout, &t.shutdownWait, &t.minPoll, &t.maxPoll,
                 &t.defaultPoll, &t.minSilence, &t.defaultLength, &t.maxLength, &t.downloadConnect,
                 &t.downloadTLS, &t.downloadHeaders, &t.downloadOverall, &t.detachTry, &t.relayWait,
                 &t.relayCheck, &t.idPause, &t.idQueryLimit, &t.idOutputGrace, &t.killPause,
                 &t.scratchMaxAge})
    s(*d);
  return t;
}

}  // namespace pravel
