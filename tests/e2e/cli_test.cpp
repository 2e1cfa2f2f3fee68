// The text mode end to end: the twin executable with -cli, its standard input
// and output on pipes, against the local Console. No RustDesk is started here:
// the technician never comes, and the release host is pinned to a closed
// loopback port, so the background download fails without leaving this
// computer.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/strings.h"
#include "support/fake_console.h"
#include "support/paths.h"
#include "support/tempdir.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::FakeConsole;

const std::string kAnswers = "Mario Rossi\nRossi Srl\n+39 02 1234567\nstampante\n";
const std::string kCode = "comunica questo codice: K7-42\n";
const std::string kWatch = "Scrivi q e premi Invio per terminare (oppure Ctrl+C).\n";

// Checks `cond` every few milliseconds up to `within`: what is awaited here is
// done by other processes, which nothing signals to this one.
template <class F>
bool eventually(F cond, Dur within = 20s) {
  auto until = Clock::now() + within;
  while (!cond()) {
    if (Clock::now() >= until) return cond();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The twin with -cli, standard input on a pipe, standard output and error
// collected together.
class TwinCLI {
 public:
  explicit TwinCLI(const std::vector<std::string>& env) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::string exe = test::buildDir() + "/pravel-twin";
    std::vector<std::string> args{exe, "-cli"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0) << exe;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> l(mu_);
        if (n <= 0) {
          eof_ = true;
          cv_.notify_all();
          break;
        }
        text_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
    });
  }
  ~TwinCLI() {
    if (status_ == -2 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    closeInput();
    if (reader_.joinable()) reader_.join();
  }

  void say(const std::string& s) {
    ssize_t n = ::write(in_, s.data(), s.size());
    EXPECT_EQ(n, static_cast<ssize_t>(s.size()));
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  bool waitOutput(const std::string& s, Dur within = 20s) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, within, [&] { return text_.find(s) != std::string::npos || eof_; });
    return text_.find(s) != std::string::npos;
  }
  std::string output() const {
    std::lock_guard<std::mutex> l(mu_);
    return text_;
  }
  // The exit status once the process ends by itself within `within`; -1 if it
  // did not end or was killed by a signal.
  int exitCode(Dur within = 30s) {
    int st = 0;
    bool done = eventually([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, within);
    if (!done) return -1;
    status_ = st;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = -2;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool eof_ = false;
};

// Processes whose command line is "<...>pravel-twin --reap" and whose
// environment holds `marker` (this test's HOME).
std::vector<pid_t> reapersOf(const std::string& marker) {
  std::vector<pid_t> out;
  auto [names, err] = listDir("/proc");
  for (const auto& n : names) {
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    auto [cmd, cerr] = readFile("/proc/" + n + "/cmdline");
    if (cerr || !endsWith(cmd, std::string("pravel-twin\0--reap\0", 19))) continue;
    auto [env, eerr] = readFile("/proc/" + n + "/environ");
    if (eerr || env.find(marker) == std::string::npos) continue;
    auto [stat, serr] = readFile("/proc/" + n + "/stat");
    auto close = stat.rfind(')');
    if (serr || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    out.push_back(std::stoi(n));
  }
  return out;
}

class CLIEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& d : {home, cache}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    FakeConsole::Session s;
    s.pollEvery = 0.1;
    console.setSession(s);
    console.setStatuses({FakeConsole::pending()});
  }
  void TearDown() override {
    // The watchdog the twin started recovers once the twin is gone and then
    // ends; wait for it so that it never works in a removed directory.
    EXPECT_TRUE(eventually([&] { return reapersOf("HOME=" + home).empty(); }, 20s)) << "the reaper did not end";
  }

  std::vector<std::string> env() const {
    return {
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
        "HOME=" + home,
        "XDG_CACHE_HOME=" + cache,
        "TMPDIR=" + t.path(),
        "PRAVEL_TWIN_CONSOLE=" + console.baseURL(),
        "PRAVEL_TWIN_PLATFORM=darwin/amd64",
        "PRAVEL_TWIN_ARTIFACT=https://github.com:1/RustDesk.dmg " + std::string(64, '0'),
        "PRAVEL_TWIN_DOWNLOAD_RESOLVE=github.com:1:127.0.0.1",
        "PRAVEL_TWIN_TOOLS=" + test::sourceDir() + "/tests/standins/tools",
        "PRAVEL_TWIN_TIME_SCALE=0.05",
    };
  }

  test::TempDir t;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");
  FakeConsole console;
};

TEST_F(CLIEndToEnd, RequestFiledShownAndCancelledWithQ) {
  TwinCLI twin(env());
  twin.say(kAnswers);
  ASSERT_TRUE(twin.waitOutput(kWatch)) << twin.output() << console.transcript();
  EXPECT_NE(twin.output().find(kCode), std::string::npos);
  ASSERT_TRUE(console.waitGets(1)) << console.transcript();
  twin.say("q\n");
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();

  auto reps = console.reports();
  ASSERT_EQ(reps.size(), 1u) << console.transcript();
  EXPECT_EQ(reps[0].status, "cancelled");
  EXPECT_EQ(reps[0].body, R"({"status":"cancelled"})");
  EXPECT_TRUE(endsWith(twin.output(),
                       "Richiesta annullata. Nessuno si è collegato e i file temporanei sono stati rimossi.\n"))
      << twin.output();
  EXPECT_EQ(twin.output().find("tok-0123456789"), std::string::npos) << "the token never reaches the terminal";

  // What the Console was sent: the four answers and this computer's facts.
  auto reqs = console.requests();
  ASSERT_FALSE(reqs.empty());
  auto body = nlohmann::json::parse(reqs[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << reqs[0].body;
  EXPECT_EQ(body["name"], "Mario Rossi");
  EXPECT_EQ(body["company"], "Rossi Srl");
  EXPECT_EQ(body["contact"], "+39 02 1234567");
  EXPECT_EQ(body["problem"], "stampante");
  EXPECT_EQ(body["host"]["os"], "macOS 14.5");
  EXPECT_EQ(body["host"]["app_version"], "0.1.1");
  EXPECT_EQ(reqs[0].userAgent, "morvik-pravel/0.1.1");
}

TEST_F(CLIEndToEnd, SigtermWhileWaitingReportsAndExits130) {
  TwinCLI twin(env());
  twin.say(kAnswers);
  ASSERT_TRUE(twin.waitOutput(kWatch)) << twin.output() << console.transcript();
  ASSERT_TRUE(console.waitGets(1));
  twin.signal(SIGTERM);
  EXPECT_EQ(twin.exitCode(), 130) << twin.output();
  auto reps = console.reports();
  ASSERT_EQ(reps.size(), 1u) << console.transcript();
  EXPECT_EQ(reps[0].status, "cancelled");
}

TEST_F(CLIEndToEnd, EndOfInputBeforeTheFirstAnswer) {
  TwinCLI twin(env());
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  EXPECT_TRUE(endsWith(twin.output(), "Nome e cognome: \nNessun dato inserito: richiesta non inviata.\n"))
      << twin.output();
  EXPECT_EQ(console.creates(), 0);
}

}  // namespace
}  // namespace pravel
