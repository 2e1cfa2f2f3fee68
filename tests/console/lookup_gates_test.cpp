// The gates the Mac's proxy lookups share (net/lookup_gates.h): PAC runs one
// at a time in the process, and one keychain question per item, remembered.
#include "net/lookup_gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/signal.h"

namespace pravel::netmod {
namespace {

using namespace std::chrono_literals;

Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

TEST(PacTurn, RunsNeverOverlap) {
  Turn turn;
  std::atomic<int> inside{0}, most{0}, ran{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < 6; ++i)
    runs.emplace_back([&] {
      TurnHeld held(turn, in(10s), [] { return false; });
      ASSERT_TRUE(held);
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(20ms);
      --inside;
      ++ran;
    });
  for (auto& t : runs) t.join();
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(most.load(), 1) << "two PAC runs overlapped";
}

// A lookup that waits for the turn gives up at its limit, or at once when it
// is cancelled, and holds nothing afterwards.
TEST(PacTurn, AWaitEndsAtItsLimitOrItsCancel) {
  Turn turn;
  ASSERT_TRUE(turn.take(in(1s), [] { return false; }));

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(turn.take(in(150ms), [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);

  std::atomic<bool> cancelled{false};
  std::atomic<bool> got{true};
  t0 = std::chrono::steady_clock::now();
  std::thread waiter([&] { got = turn.take(in(30s), [&] { return cancelled.load(); }); });
  std::this_thread::sleep_for(50ms);
  cancelled = true;
  turn.wake();
  waiter.join();
  EXPECT_FALSE(got.load());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "the cancel was not seen";

  turn.give();
  EXPECT_TRUE(turn.take(in(100ms), [] { return false; })) << "a wait that gave up kept the turn";
  turn.give();
}

// The keychain's dialog blocks the first question until the user answers: a
// second lookup of the same item waits for that answer instead of asking
// again, and every later one takes it, a refusal included. Another item is
// asked at once, beside it.
TEST(KeychainQuestion, OneAtATimePerItemAndRemembered) {
  AskOnce<std::string> answers;
  std::atomic<int> asked{0};
  Signal userAnswers;
  auto refusedByTheUser = [&] {
    asked++;
    userAnswers.wait();
    return std::string("refused");
  };

  std::optional<std::string> first, second;
  std::thread a([&] { first = answers.get("proxy.example\n8080\nhtpx", in(10s), refusedByTheUser); });
  while (asked.load() == 0) std::this_thread::sleep_for(1ms);
  std::thread b([&] { second = answers.get("proxy.example\n8080\nhtpx", in(10s), refusedByTheUser); });

  // Another item is not held up by the dialog.
  auto other = answers.get("proxy.example\n8080\nhtps", in(1s), [] { return std::string("found"); });
  EXPECT_EQ(other, "found");

  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(asked.load(), 1) << "a second dialog for the same item";
  userAnswers.fire();
  a.join();
  b.join();
  EXPECT_EQ(first, "refused");
  EXPECT_EQ(second, "refused");
  EXPECT_EQ(answers.get("proxy.example\n8080\nhtpx", in(1s), refusedByTheUser), "refused");
  EXPECT_EQ(asked.load(), 1) << "a remembered answer was asked again";
}

// A lookup whose limit passes while another still waits for the dialog gets
// nothing and asks nothing; a question that failed is not remembered.
TEST(KeychainQuestion, LimitsAndFaults) {
  AskOnce<std::string> answers;
  Signal userAnswers;
  std::atomic<int> asked{0};
  std::thread a([&] {
    answers.get("k", in(10s), [&] {
      asked++;
      userAnswers.wait();
      return std::string("found");
    });
  });
  while (asked.load() == 0) std::this_thread::sleep_for(1ms);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(answers.get("k", in(100ms), [&] { asked++; return std::string("again"); }), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(asked.load(), 1);
  userAnswers.fire();
  a.join();

  EXPECT_THROW(answers.get("broken", in(1s), []() -> std::string { throw std::runtime_error("no keychain"); }),
               std::runtime_error);
  EXPECT_EQ(answers.get("broken", in(1s), [] { return std::string("found"); }), "found");
}

}  // namespace
}  // namespace pravel::netmod
