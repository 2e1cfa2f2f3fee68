// The steps of one exchange of the libcurl transport, the time limit of each,
// and the outcome for the way the exchange ended.
//
// Everything here is pure: no libcurl call, no clock. The exchange
// (curl_transport.cpp) keeps the current phase, feeds in what it saw and acts
// on the answers. Included only by the network module's sources and its tests.
#pragma once

#include "base/signal.h"
#include "base/timings.h"
#include "net/module_abi.h"

namespace pravel::netmod {

// Where an exchange stands. It only moves forward, and may skip steps: a
// kept-alive connection goes from connecting straight to sending, and the
// answer's headers may be in before the end of the upload has been seen.
enum class Phase {
  connecting,       // name lookup and TCP connect (to the proxy, when one is used)
  handshaking,      // connected: the TLS handshake (or a proxy tunnel) is on
  sending,          // the connection is ready: the request is being written
  awaitingHeaders,  // the request is written: waiting for the answer's headers
  readingBody,      // the final answer's headers are in: the body goes to the sink
};

// A request's limits for single phases; a zero duration means no limit.
struct PhaseLimits {
  Dur connect{};  // for connecting
  Dur tls{};      // for handshaking
  Dur headers{};  // for awaitingHeaders
};

// When a phase entered at `since` runs out; TimePoint{} when it has no limit of
// its own (sending and readingBody never have one).
TimePoint phaseDeadline(Phase phase, TimePoint since, const PhaseLimits& limits);

// Which limit has passed.
enum class Expiry {
  none,
  exchange,  // the whole exchange's deadline
  phase,     // the current phase's own limit
};

struct LimitCheck {
  Expiry expired = Expiry::none;
  Duration wait{};  // when none has passed: how long the loop may sleep before it looks again
};

// The two deadlines (TimePoint{} for none) seen at `now`. The exchange's is
// named when both have passed; the wait runs to the nearer one, at most a
// second.
LimitCheck checkLimits(TimePoint now, TimePoint exchangeDeadline, TimePoint phaseDeadline);

// What libcurl reported when the exchange's loop left. A callback of ours runs
// only inside curl_multi_perform, and one that refuses or throws makes libcurl
// end the transfer in that same call: `refused` and `threw` are always ended
// transfers.
enum class Transfer {
  unfinished,   // no end reported: the loop left for a cancel or a passed limit
  multiFailed,  // curl_multi_perform itself failed; no end reported
  completed,    // ended with CURLE_OK
  failed,       // ended with an error of libcurl's own (connection, TLS, protocol)
  refused,      // ended because the sink or onHeaders returned false
  threw,        // ended because the sink or onHeaders threw
};

// Where the message of a failed exchange comes from.
enum class Say {
  nothing,        // not a failure
  libcurlError,   // libcurl's error buffer, or its text for the result code
  callbackFault,  // which callback of ours threw
  multiFault,     // curl_multi_perform's error text
  exchangeLimit,  // the texts of limitText() below
  connectLimit,
  tlsLimit,
  headersLimit,
};

struct Verdict {
  netabi::Outcome outcome = netabi::Outcome::failed;
  Say say = Say::nothing;
};

// The outcome of an exchange whose loop left in `phase`, with libcurl's
// `transfer`, the limit that had passed, and whether cancel() had been called
// by then. A transfer that libcurl ended keeps its outcome whatever came
// later; a cancel wins over a limit; a limit names the phase it belonged to.
Verdict verdict(Phase phase, Transfer transfer, Expiry expired, bool cancelAsked);

// "tempo scaduto: ..." for the four limit kinds; nullptr for the others.
const char* limitText(Say say);

}  // namespace pravel::netmod
