#include "net/curl_phases.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace pravel::netmod {
namespace {

using netabi::Outcome;

TimePoint after(TimePoint since, Dur limit) { return limit > Dur::zero() ? since + limit : TimePoint{}; }

// The outcome table. A row's columns are sets of values (kAny: every value);
// the first row that matches gives the verdict.
enum class Cancel { notAsked, asked };

template <class V>
constexpr uint32_t bit(V v) {
  return uint32_t{1} << static_cast<unsigned>(v);
}
template <class... V>
constexpr uint32_t of(V... v) {
  return (bit(v) | ...);
}
constexpr uint32_t kAny = ~uint32_t{0};
constexpr uint32_t kAsked = of(Cancel::asked);

struct Row {
  uint32_t transfers, cancel, expiries, phases;
  Verdict verdict;
};

using P = Phase;
using T = Transfer;
using E = Expiry;
using O = Outcome;
using S = Say;

constexpr Row kTable[] = {
    // libcurl reported    cancel  limit passed     phase                    verdict
    {of(T::completed),     kAny,   kAny,            kAny,                    {O::ok}},
    {of(T::unfinished),    kAsked, kAny,            kAny,                    {O::cancelled}},
    {of(T::multiFailed),   kAsked, kAny,            kAny,                    {O::cancelled}},
    {of(T::threw),         kAny,   kAny,            kAny,                    {O::failed, S::callbackFault}},
    {of(T::refused),       kAny,   kAny,            kAny,                    {O::aborted}},
    {of(T::unfinished),    kAny,   of(E::exchange), kAny,                    {O::failed, S::exchangeLimit}},
    {of(T::unfinished),    kAny,   of(E::phase),    of(P::connecting),       {O::failed, S::connectLimit}},
    {of(T::unfinished),    kAny,   of(E::phase),    of(P::handshaking),      {O::failed, S::tlsLimit}},
    {of(T::unfinished),    kAny,   of(E::phase),    of(P::awaitingHeaders),  {O::failed, S::headersLimit}},
    {of(T::multiFailed),   kAny,   kAny,            kAny,                    {O::failed, S::multiFault}},
    {of(T::failed),        kAny,   kAny,            kAny,                    {O::failed, S::libcurlError}},
    // The loop leaves an unfinished transfer only for a cancel or a limit.
    {of(T::unfinished),    kAny,   kAny,            kAny,                    {O::cancelled}},
};

}  // namespace

TimePoint phaseDeadline(Phase phase, TimePoint since, const PhaseLimits& limits) {
  switch (phase) {
    case Phase::connecting:
      return after(since, limits.connect);
    case Phase::handshaking:
      return after(since, limits.tls);
    case Phase::awaitingHeaders:
      return after(since, limits.headers);
    case Phase::sending:
    case Phase::readingBody:
      break;
  }
  return TimePoint{};
}

LimitCheck checkLimits(TimePoint now, TimePoint exchangeDeadline, TimePoint phaseDeadline) {
  LimitCheck c;
  c.wait = std::chrono::seconds(1);
  for (auto [at, kind] : {std::pair{exchangeDeadline, Expiry::exchange}, std::pair{phaseDeadline, Expiry::phase}}) {
    if (at == TimePoint{}) continue;
    if (now >= at) return {kind, Duration::zero()};
    c.wait = std::min<Duration>(c.wait, at - now);
  }
  return c;
}

Verdict verdict(Phase phase, Transfer transfer, Expiry expired, bool cancelAsked) {
  const Cancel cancel = cancelAsked ? Cancel::asked : Cancel::notAsked;
  for (const Row& r : kTable) {
    if ((r.transfers & bit(transfer)) && (r.cancel & bit(cancel)) && (r.expiries & bit(expired)) &&
        (r.phases & bit(phase)))
      return r.verdict;
  }
  // Not reached: every kind of transfer has a row that takes any other column.
  return {Outcome::failed, Say::libcurlError};
}

const char* limitText(Say say) {
  switch (say) {
    case Say::exchangeLimit:
      return "tempo scaduto: scambio";
    case Say::connectLimit:
      return "tempo scaduto: connessione";
    case Say::tlsLimit:
      return "tempo scaduto: handshake TLS";
    case Say::headersLimit:
      return "tempo scaduto: attesa delle intestazioni della risposta";
    default:
      return nullptr;
  }
}

}  // namespace pravel::netmod
