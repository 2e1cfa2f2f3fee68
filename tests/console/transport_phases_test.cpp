// The libcurl transport's phases, their limits and its outcome table, on their
// own (the transport against live servers: transport_test.cpp).
#include "net/curl_phases.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pravel::netabi {
void PrintTo(Outcome o, std::ostream* os) {
  const char* names[] = {"ok", "failed", "cancelled", "aborted"};
  *os << names[static_cast<int>(o)];
}
}  // namespace pravel::netabi

namespace pravel::netmod {
void PrintTo(Say s, std::ostream* os) {
  const char* names[] = {"nothing",       "libcurlError", "callbackFault", "multiFault",
                         "exchangeLimit", "connectLimit", "tlsLimit",      "headersLimit"};
  *os << names[static_cast<int>(s)];
}
void PrintTo(Expiry e, std::ostream* os) {
  const char* names[] = {"none", "exchange", "phase"};
  *os << names[static_cast<int>(e)];
}

namespace {

using netabi::Outcome;

const Phase kPhases[] = {Phase::connecting, Phase::handshaking, Phase::sending, Phase::awaitingHeaders,
                         Phase::readingBody};
const Expiry kExpiries[] = {Expiry::none, Expiry::exchange, Expiry::phase};

TEST(TransportPhases, EachPhaseRunsOutByItsOwnLimit) {
  const TimePoint since = TimePoint{} + seconds(100);
  // Three different limits, so that a phase given another's shows.
  const PhaseLimits all{seconds(3), seconds(5), seconds(7)};
  struct Case {
    const char* name;
    Phase phase;
    PhaseLimits limits;
    Dur want;  // after `since`; zero: no limit of its own
  };
  const Case cases[] = {
      {"connecting", Phase::connecting, all, seconds(3)},
      {"handshaking", Phase::handshaking, all, seconds(5)},
      {"sending", Phase::sending, all, Dur::zero()},
      {"awaiting headers", Phase::awaitingHeaders, all, seconds(7)},
      {"reading the body", Phase::readingBody, all, Dur::zero()},
      {"connecting, no connect limit", Phase::connecting, {Dur::zero(), seconds(5), seconds(7)}, Dur::zero()},
      {"handshaking, no TLS limit", Phase::handshaking, {seconds(3), Dur::zero(), seconds(7)}, Dur::zero()},
      {"awaiting headers, no header limit", Phase::awaitingHeaders, {seconds(3), seconds(5), Dur::zero()},
       Dur::zero()},
  };
  for (const Case& c : cases) {
    TimePoint want = c.want == Dur::zero() ? TimePoint{} : since + c.want;
    EXPECT_EQ(phaseDeadline(c.phase, since, c.limits), want) << c.name;
  }
}

TEST(TransportPhases, LimitsSeenAtAMoment) {
  const TimePoint now = TimePoint{} + seconds(100);
  const TimePoint none{};
  struct Case {
    const char* name;
    TimePoint exchange, phase;
    Expiry want;
    Duration wait;  // when none has passed
  };
  const Case cases[] = {
      {"no limits: look again within a second", none, none, Expiry::none, seconds(1)},
      {"sleep until the nearer limit", now + milliseconds(300), now + milliseconds(200), Expiry::none,
       milliseconds(200)},
      {"the exchange's is nearer", now + milliseconds(150), now + milliseconds(400), Expiry::none,
       milliseconds(150)},
      {"a far limit: at most a second", now + seconds(20), none, Expiry::none, seconds(1)},
      {"the phase's passes at its very moment", none, now, Expiry::phase, {}},
      {"the phase's alone has passed", now + seconds(2), now - milliseconds(1), Expiry::phase, {}},
      {"the exchange's alone has passed", now - milliseconds(1), now + seconds(2), Expiry::exchange, {}},
      {"both passed: the exchange's is named", now - milliseconds(1), now - seconds(1), Expiry::exchange, {}},
  };
  for (const Case& c : cases) {
    LimitCheck got = checkLimits(now, c.exchange, c.phase);
    EXPECT_EQ(got.expired, c.want) << c.name;
    if (c.want == Expiry::none) {
      EXPECT_EQ(got.wait, c.wait) << c.name;
    }
  }
}

TEST(TransportOutcome, HowAnExchangeEndedGivesItsResult) {
  struct Case {
    const char* name;
    Phase phase;
    Transfer transfer;
    Expiry expired;
    bool cancel;
    Outcome want;
    Say say;
  };
  const Case cases[] = {
      {"the whole body read", Phase::readingBody, Transfer::completed, Expiry::none, false, Outcome::ok, Say::nothing},
      {"a cancel after the body was read changes nothing", Phase::readingBody, Transfer::completed, Expiry::none, true,
       Outcome::ok, Say::nothing},
      {"cancelled while connecting", Phase::connecting, Transfer::unfinished, Expiry::none, true, Outcome::cancelled,
       Say::nothing},
      {"cancelled mid-body", Phase::readingBody, Transfer::unfinished, Expiry::none, true, Outcome::cancelled,
       Say::nothing},
      {"a cancel wins over a limit seen at the same time", Phase::awaitingHeaders, Transfer::unfinished,
       Expiry::phase, true, Outcome::cancelled, Say::nothing},
      {"a cancel wins over a failing multi handle", Phase::sending, Transfer::multiFailed, Expiry::none, true,
       Outcome::cancelled, Say::nothing},
      {"the sink stopped the body", Phase::readingBody, Transfer::refused, Expiry::none, false, Outcome::aborted,
       Say::nothing},
      {"the sink stopped it and a cancel came after", Phase::readingBody, Transfer::refused, Expiry::none, true,
       Outcome::aborted, Say::nothing},
      {"the sink threw", Phase::readingBody, Transfer::threw, Expiry::none, false, Outcome::failed,
       Say::callbackFault},
      {"connection refused", Phase::connecting, Transfer::failed, Expiry::none, false, Outcome::failed,
       Say::libcurlError},
      {"certificate rejected, then a cancel", Phase::handshaking, Transfer::failed, Expiry::none, true,
       Outcome::failed, Say::libcurlError},
      {"the multi handle failed", Phase::sending, Transfer::multiFailed, Expiry::none, false, Outcome::failed,
       Say::multiFault},
  };
  for (const Case& c : cases) {
    Verdict v = verdict(c.phase, c.transfer, c.expired, c.cancel);
    EXPECT_EQ(v.outcome, c.want) << c.name;
    EXPECT_EQ(v.say, c.say) << c.name;
  }
}

TEST(TransportOutcome, WhatLibcurlEndedKeepsItsResultWhateverCameLater) {
  // The loop stops as soon as libcurl reports an end, so a limit or a cancel
  // seen afterwards must not turn a read body into a failure, or an error into
  // a cancel.
  for (Transfer t : {Transfer::completed, Transfer::failed, Transfer::refused, Transfer::threw}) {
    for (Phase p : kPhases) {
      Verdict plain = verdict(p, t, Expiry::none, false);
      for (Expiry e : kExpiries) {
        for (bool cancel : {false, true}) {
          Verdict v = verdict(p, t, e, cancel);
          std::string at = "transfer " + std::to_string(int(t)) + ", phase " + std::to_string(int(p)) +
                           ", limit " + testing::PrintToString(e) + (cancel ? ", cancel" : "");
          EXPECT_EQ(v.outcome, plain.outcome) << at;
          EXPECT_EQ(v.say, plain.say) << at;
        }
      }
    }
  }
}

TEST(TransportOutcome, ALimitNamesThePhaseItBelongedTo) {
  struct Case {
    Phase phase;
    Say say;           // for its own limit; nothing: it has none
    const char* word;  // what the text says
  };
  const Case cases[] = {
      {Phase::connecting, Say::connectLimit, "connessione"},
      {Phase::handshaking, Say::tlsLimit, "handshake TLS"},
      {Phase::sending, Say::nothing, nullptr},
      {Phase::awaitingHeaders, Say::headersLimit, "intestazioni"},
      {Phase::readingBody, Say::nothing, nullptr},
  };
  for (const Case& c : cases) {
    Verdict own = verdict(c.phase, Transfer::unfinished, Expiry::phase, false);
    Verdict whole = verdict(c.phase, Transfer::unfinished, Expiry::exchange, false);
    EXPECT_EQ(whole.say, Say::exchangeLimit) << int(c.phase);
    EXPECT_STREQ(limitText(whole.say), "tempo scaduto: scambio");
    if (!c.word) continue;  // a phase without a limit never expires by one
    EXPECT_EQ(own.outcome, Outcome::failed) << int(c.phase);
    ASSERT_EQ(own.say, c.say) << int(c.phase);
    const std::string text = limitText(own.say);
    EXPECT_EQ(text.rfind("tempo scaduto: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.word), std::string::npos) << text;
  }
  EXPECT_EQ(limitText(Say::nothing), nullptr);
  EXPECT_EQ(limitText(Say::libcurlError), nullptr);
}

}  // namespace
}  // namespace pravel::netmod
