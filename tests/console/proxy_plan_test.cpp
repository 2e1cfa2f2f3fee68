// Which proxies an exchange is planned through: the environment's variables,
// the desktop's answers, loopback, and the exemption list.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "net/proxy.h"

namespace pravel::netmod {
namespace {

TEST(ProxyPlan, NoProxyListsExemptTheirHosts) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"*", "console.morvik.it", true},
      {"console.morvik.it", "console.morvik.it", true},
      {"morvik.it", "console.morvik.it", true},
      {".morvik.it", "console.morvik.it", true},
      {"morvik.it", "MORVIK.IT", true},
      {"vik.it", "console.morvik.it", false},  // a name ends at a dot
      {"morvik.it", "morvik.it.evil.test", false},
      {"a.test, b.test", "b.test", true},
      {"a.test b.test", "b.test", true},
      {"a.test,,", "c.test", false},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.0.0.0/8", "ten.test", false},
      {"fd00::/8", "fd12::1", true},
      {"[fd12::1]", "fd12::1", true},
      {"fd00::/8", "10.0.0.1", false},
      {"10.0.0.0/40", "10.0.0.1", false},  // a prefix wider than the address
      {"10.1.2.3", "10.1.2.3.example", false},
      {"*.morvik.it", "console.morvik.it", false},  // only "*" alone is a wildcard
  };
  for (const Case& c : cases)
    EXPECT_EQ(noProxyMatches(c.list, c.host), c.exempt) << '"' << c.list << "\" for " << c.host;
}

TEST(ProxyPlan, DesktopAnswersBecomeEntriesOrFailures) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"direct://", ""},
      {"http://proxy.corp:3128", "http://proxy.corp:3128"},
      {"http://ann:pw@proxy.corp:3128/", "http://ann:pw@proxy.corp:3128"},
      // Credentials percent-encoded (a keychain's account and password may
      // hold '@', '/' or ':'), and an IPv6 proxy in brackets.
      {"http://ann%40corp:p%2Fw%3A@proxy.corp:3128", "http://ann%40corp:p%2Fw%3A@proxy.corp:3128"},
      {"http://[fd12::1]:3128", "http://[fd12::1]:3128"},
      {"HTTP://proxy.corp:8080", "http://proxy.corp:8080"},
      {"socks://proxy.corp:1080", "socks5h://proxy.corp:1080"},
      {"socks5://proxy.corp:1080", "socks5h://proxy.corp:1080"},
      {"use-proxy:", std::nullopt},
      {"wpad://", std::nullopt},
      {"ftp://proxy.corp:21", std::nullopt},
      {"http://", std::nullopt},
      {"http://proxy.corp:3128/path", std::nullopt},
      {"proxy.corp:3128", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [answer, entry] : cases) EXPECT_EQ(desktopEntry(answer), entry) << answer;
}

// A desktop lookup that gives fixed answers and notes that it was asked.
class FixedDesktop final : public DesktopLookup {
 public:
  FixedDesktop(std::optional<std::vector<std::string>> answers, int* asked) : answers_(std::move(answers)), asked_(asked) {}
  std::optional<std::vector<std::string>> run(Dur) override {
    ++*asked_;
    return answers_;
  }
  void cancel() override {}

 private:
  std::optional<std::vector<std::string>> answers_;
  int* asked_;
};

TEST(ProxyPlan, EnvironmentFirstThenDesktopThenDirect) {
  using Env = std::map<std::string, std::string>;
  using Answers = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::string url;
    Env env;
    Answers desktop;
    std::vector<std::string> entries;
    ProxySource source;
    bool desktopAsked;
  };
  const Answers corp = std::vector<std::string>{"http://corp:3128", "direct://"};
  const std::vector<Case> cases = {
      {"https variable", "https://c.morvik.it/x", Env{{"HTTPS_PROXY", "http://u:p@env:1"}}, corp,
       {"http://u:p@env:1"}, ProxySource::environment, false},
      {"lower case", "https://c.morvik.it/x", Env{{"https_proxy", "env:2"}}, corp, {"env:2"},
       ProxySource::environment, false},
      {"upper case first", "https://c.morvik.it/x", Env{{"HTTPS_PROXY", "up:1"}, {"https_proxy", "low:1"}}, corp,
       {"up:1"}, ProxySource::environment, false},
      {"an http variable alone decides https too: direct", "https://c.morvik.it/x",
       Env{{"HTTP_PROXY", "env:3"}}, corp, {""}, ProxySource::environment, false},
      {"ALL_PROXY serves https", "https://c.morvik.it/x", Env{{"ALL_PROXY", "socks5h://all:1080"}}, corp,
       {"socks5h://all:1080"}, ProxySource::environment, false},
      {"all_proxy serves http", "http://c.morvik.it/x", Env{{"all_proxy", "http://all:3128"}}, corp,
       {"http://all:3128"}, ProxySource::environment, false},
      {"the scheme's own variable before ALL_PROXY", "https://c.morvik.it/x",
       Env{{"ALL_PROXY", "all:1"}, {"https_proxy", "own:1"}}, corp, {"own:1"}, ProxySource::environment, false},
      {"an http variable does not hide ALL_PROXY from https", "https://c.morvik.it/x",
       Env{{"HTTP_PROXY", "web:1"}, {"ALL_PROXY", "all:1"}}, corp, {"all:1"}, ProxySource::environment, false},
      {"NO_PROXY exempts from ALL_PROXY", "https://c.morvik.it/x",
       Env{{"ALL_PROXY", "all:1"}, {"NO_PROXY", ".morvik.it"}}, corp, {""}, ProxySource::environment, false},
      {"an empty ALL_PROXY is not set", "https://c.morvik.it/x", Env{{"ALL_PROXY", ""}}, corp,
       {"http://corp:3128", ""}, ProxySource::desktop, true},
      {"NO_PROXY alone decides: direct", "https://c.morvik.it/x", Env{{"NO_PROXY", "other.test"}}, corp, {""},
       ProxySource::environment, false},
      {"NO_PROXY exempts the host", "https://c.morvik.it/x",
       Env{{"HTTPS_PROXY", "env:1"}, {"no_proxy", "morvik.it"}}, corp, {""}, ProxySource::environment, false},
      {"an empty variable is not set", "https://c.morvik.it/x", Env{{"HTTPS_PROXY", ""}}, corp,
       {"http://corp:3128", ""}, ProxySource::desktop, true},
      {"desktop list in order", "https://c.morvik.it/x", Env{}, corp, {"http://corp:3128", ""},
       ProxySource::desktop, true},
      {"desktop failures dropped", "https://c.morvik.it/x", Env{},
       std::vector<std::string>{"wpad://", "socks://s:1080", "use-proxy:", "socks5://s:1080"},
       {"socks5h://s:1080"}, ProxySource::desktop, true},
      {"desktop answers nothing usable: direct", "https://c.morvik.it/x", Env{},
       std::vector<std::string>{"use-proxy:"}, {""}, ProxySource::none, true},
      {"desktop lookup failed: direct", "https://c.morvik.it/x", Env{}, std::nullopt, {""}, ProxySource::none,
       true},
      {"loopback never proxied", "https://127.0.0.2:8443/x", Env{{"HTTPS_PROXY", "env:1"}}, corp, {""},
       ProxySource::loopback, false},
      {"localhost never asks the desktop", "http://LOCALHOST:80/x", Env{}, corp, {""}, ProxySource::loopback,
       false},
      {"IPv6 loopback", "https://[::1]:8443/x", Env{}, corp, {""}, ProxySource::loopback, false},
  };
  for (const Case& c : cases) {
    int asked = 0;
    auto getenv = [&](const char* n) -> const char* {
      auto it = c.env.find(n);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    auto desktop = [&](const std::string&) { return std::make_unique<FixedDesktop>(c.desktop, &asked); };
    ProxyPlan plan = planProxies(c.url, getenv, desktop, seconds(1), nullptr);
    EXPECT_EQ(plan.entries, c.entries) << c.name;
    EXPECT_EQ(plan.source, c.source) << c.name;
    EXPECT_EQ(asked > 0, c.desktopAsked) << c.name;
  }
}

// The desktop's plans over time: a fresh plan is not asked again; a lookup
// that fails falls back on the last good plan for as long as it is kept, and
// is not repeated for half a plan's life; without a good plan the answer is
// direct.
TEST(DesktopPlans, AFailedLookupFallsBackOnTheLastGoodPlan) {
  using namespace std::chrono_literals;
  using Answer = std::optional<std::vector<std::string>>;
  const Dur life = 2s, keep = 6s;
  const std::vector<std::string> corp = {"http://corp:3128"};
  struct Step {
    const char* name;
    Dur gap;        // since the previous step; a late wake-up only widens it
    Answer answer;  // what the desktop would say if asked
    bool asked;
    std::vector<std::string> want;
  };
  const Step steps[] = {
      {"first lookup", 0ms, corp, true, corp},
      {"fresh: not asked", 500ms, std::nullopt, false, corp},
      {"stale: asked, fails, the last good plan", 2s, std::nullopt, true, corp},
      {"the failure is remembered", 300ms, corp, false, corp},
      {"asked again after half a life", 1200ms, std::nullopt, true, corp},
      {"beyond keep: direct", 2500ms, std::nullopt, true, {""}},
      {"a good answer again", 1200ms, std::vector<std::string>{"http://other:8080"}, true, {"http://other:8080"}},
  };
  DesktopPlans plans;
  std::atomic<bool> cancelled{false};
  for (const Step& s : steps) {
    std::this_thread::sleep_for(s.gap);
    bool asked = false;
    auto ask = [&]() -> Answer {
      asked = true;
      if (!s.answer) return std::nullopt;
      std::vector<std::string> entries;
      for (const std::string& a : *s.answer) entries.push_back(desktopEntry(a).value_or("?"));
      return entries;
    };
    auto got = plans.plan("https://c.morvik.it", std::chrono::steady_clock::now() + 1s, life, keep, cancelled, ask);
    EXPECT_EQ(asked, s.asked) << s.name;
    EXPECT_EQ(got, s.want) << s.name;
  }
}

// Only one lookup per server runs: a second caller waits for it within its
// own limit and takes its answer, or falls back when its limit comes first;
// a cancel ends its wait, and a cancelled lookup is no remembered failure.
TEST(DesktopPlans, OneLookupPerServerAtATime) {
  using namespace std::chrono_literals;
  using Answer = std::optional<std::vector<std::string>>;
  const std::vector<std::string> corp = {"http://corp:3128"};
  const Dur life = 10s, keep = 60s;
  DesktopPlans plans;
  std::atomic<bool> none{false};
  std::atomic<int> asked{0};
  Mutex mu;
  CondVar cv;
  bool release = false;
  auto slow = [&]() -> Answer {
    ++asked;
    MutexLock l(mu);
    while (!release) cv.wait(mu);
    return corp;
  };
  std::vector<std::string> first;
  std::thread a([&] { first = plans.plan("k", std::chrono::steady_clock::now() + 5s, life, keep, none, slow); });
  while (asked.load() == 0) std::this_thread::sleep_for(1ms);

  // Its own limit comes first: direct (no plan yet), without a second lookup.
  auto t0 = std::chrono::steady_clock::now();
  auto late = plans.plan("k", t0 + 100ms, life, keep, none, slow);
  EXPECT_EQ(late, std::vector<std::string>{""});
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);

  // A cancel ends the wait at once.
  std::atomic<bool> cancelled{false};
  std::vector<std::string> cut;
  std::thread b([&] { cut = plans.plan("k", std::chrono::steady_clock::now() + 5s, life, keep, cancelled, slow); });
  std::this_thread::sleep_for(50ms);
  t0 = std::chrono::steady_clock::now();
  cancelled = true;
  plans.wake();
  b.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(cut, std::vector<std::string>{""});

  // A waiter takes the running lookup's answer.
  std::vector<std::string> shared;
  std::thread c([&] { shared = plans.plan("k", std::chrono::steady_clock::now() + 5s, life, keep, none, slow); });
  std::this_thread::sleep_for(50ms);
  {
    MutexLock l(mu);
    release = true;
    cv.notifyAll();
  }
  a.join();
  c.join();
  EXPECT_EQ(first, corp);
  EXPECT_EQ(shared, corp);
  EXPECT_EQ(asked.load(), 1);

  // Another server has its own lookup; a cancelled one is asked again at once.
  std::atomic<bool> gone{true};
  auto fails = [&]() -> Answer {
    ++asked;
    return std::nullopt;
  };
  EXPECT_EQ(plans.plan("other", std::chrono::steady_clock::now() + 1s, life, keep, gone, fails),
            std::vector<std::string>{""});
  EXPECT_EQ(plans.plan("other", std::chrono::steady_clock::now() + 1s, life, keep, none, fails),
            std::vector<std::string>{""});
  EXPECT_EQ(asked.load(), 3);
}

}  // namespace
}  // namespace pravel::netmod
