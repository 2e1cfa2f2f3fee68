// Running the twin and watching its processes; see twin.h.
#include "support/twin.h"

#include <cstdlib>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "engine/fake_net.h"
#include "support/paths.h"
#include "support/tempdir.h"

namespace pravel::test {

using namespace std::chrono_literals;

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool running(pid_t pid) {
  auto [stat, err] = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (err) return false;
  // The state follows the command name, which may itself hold ") ".
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

int reap(pid_t pid, Dur within) {
  int st = 0;
  bool gone = false;
  bool done = eventually(
      [&] {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return true;
        // Not (or not yet) a child of this one: wait while it still exists,
        // since its parent may die and leave it to this subreaper.
        gone = r < 0 && errno == ECHILD && !present("/proc/" + std::to_string(pid));
        return gone;
      },
      within);
  if (!done) return -1;
  return gone ? kCollectedElsewhere : st;
}

bool endedWell(int st) { return st == kCollectedElsewhere || (st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0); }

std::vector<pid_t> reapersOf(const std::string& marker) {
  std::vector<pid_t> out;
  auto [names, err] = listDir("/proc");
  for (const auto& n : names) {
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    auto [cmd, cerr] = readFile("/proc/" + n + "/cmdline");
    if (cerr || !endsWith(cmd, std::string("pravel-twin\0--reap\0", 19))) continue;
    auto [env, eerr] = readFile("/proc/" + n + "/environ");
    if (eerr || env.find(marker) == std::string::npos) continue;
    pid_t pid = std::stoi(n);
    if (running(pid)) out.push_back(pid);
  }
  return out;
}

std::map<std::string, std::string> snapshot(const std::string& root, bool withTimes) {
  std::map<std::string, std::string> out;
  (void)walk(root, [&](const std::string& p, const struct stat& st, const Error& err) {
    if (err) return WalkStep::Continue;
    char head[64];
    if (S_ISREG(st.st_mode) && withTimes)
      snprintf(head, sizeof head, "%o %lld.%09ld ", unsigned(st.st_mode), static_cast<long long>(st.st_mtim.tv_sec),
               st.st_mtim.tv_nsec);
    else
      snprintf(head, sizeof head, "%o ", unsigned(st.st_mode));
    std::string body;
    if (S_ISREG(st.st_mode)) {
      body = readFile(p).first;
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(p.c_str(), target, sizeof target);
      body = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    out[p] = head + body;
    return WalkStep::Continue;
  });
  return out;
}

const std::string& standinImage(const std::string& conf) {
  // tar records times, so a second archive of the same tree would differ
  // from the first: each is made once and kept for the whole test process.
  struct Made {
    Mutex mu;
    std::map<std::string, std::string> byConf GUARDED_BY(mu);
  };
  static Made made;
  MutexLock l(made.mu);
  auto it = made.byConf.find(conf);
  if (it != made.byConf.end()) return it->second;
  TempDir dir;
  std::string macos = dir.sub("tree/RustDesk.app/Contents/MacOS");
  writeTestFile(macos + "/RustDesk", readTestFile(standin("rustdesk")), 0755);
  if (!conf.empty()) writeTestFile(macos + "/standin.conf", conf, 0644);
  writeTestFile(dir.sub("tree/RustDesk.app/Contents/Info.plist"), "<plist/>\n", 0644);
  ProcSpec tar;
  tar.path = present("/usr/bin/tar") ? "/usr/bin/tar" : "/bin/tar";
  tar.args = {"-cf", dir.sub("image.tar"), "-C", dir.sub("tree"), "."};
  RunResult r = runCapture(Context::background(), tar, 2s);
  EXPECT_TRUE(r.exitedZero()) << r.output;
  return made.byConf.emplace(conf, readTestFile(dir.sub("image.tar"))).first->second;
}

namespace {

std::unique_ptr<LocalServer> serving(std::unique_ptr<LocalServer> host, const std::string& path,
                                     const std::string& image) {
  host->http().Get(path, [image](const httplib::Request&, httplib::Response& res) {
    res.set_content(image, "application/octet-stream");
  });
  return host;
}

}  // namespace

std::unique_ptr<LocalServer> releaseHost(const TestCert& cert, const std::string& path, const std::string& image) {
  return serving(std::make_unique<LocalServer>(cert), path, image);
}

std::unique_ptr<LocalServer> releaseHost(const std::string& path, const std::string& image) {
  return serving(std::make_unique<LocalServer>(), path, image);
}

std::vector<std::string> twinEnv(const std::string& home, const std::string& cache, const std::string& tmp,
                                 const std::string& console, const std::vector<std::string>& more) {
  std::vector<std::string> e = {
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
      "HOME=" + home,
      "XDG_CACHE_HOME=" + cache,
      "TMPDIR=" + tmp,
      "PRAVEL_TWIN_CONSOLE=" + console,
      // RustDesk's IPC directory under the test's own tmp, for the twin and
      // the stand-in alike: runs side by side never close each other.
      "PRAVEL_TWIN_IPC_BASE=" + tmp,
      "STANDIN_RUSTDESK_IPC_BASE=" + tmp,
  };
  // The thread sanitizer's settings reach the twin as they reach the test, so
  // that its suppressions (libraries built without it) hold there too.
  if (const char* v = std::getenv("TSAN_OPTIONS")) e.push_back(std::string("TSAN_OPTIONS=") + v);
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

std::vector<std::string> releaseEnv(const LocalServer& host, const TestCert& cert, const std::string& path,
                                    const std::string& image) {
  std::string port = std::to_string(host.port());
  return {
      "PRAVEL_TWIN_ARTIFACT=https://github.com:" + port + path + " " + sha256Hex(image),
      "PRAVEL_TWIN_DOWNLOAD_CA=" + cert.certFile,
      "PRAVEL_TWIN_DOWNLOAD_RESOLVE=github.com:" + port + ":127.0.0.1",
  };
}

void expectStandinsGone(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    if (running(p)) {
      ADD_FAILURE() << "stand-in RustDesk " << p << " still runs";
      ::kill(p, SIGKILL);
    }
    (void)::waitpid(p, nullptr, WNOHANG);
  }
}

std::string runDirIn(const std::string& root) {
  auto [names, err] = listDir(root);
  for (const auto& n : names)
    if (startsWith(n, "run-")) return joinPath(root, n);
  return "";
}

std::vector<pid_t> rustdeskPids(const std::string& log, const std::string& mode) {
  std::vector<pid_t> out;
  auto [text, err] = readFile(log);
  if (err) return out;
  std::istringstream in(text);
  std::string ns, pid, m, argv0;
  while (in >> ns >> pid >> m >> argv0)
    if (m != "--get-id" && (mode.empty() || m == mode)) out.push_back(std::stoi(pid));
  return out;
}

namespace {

// Starts `exe` with `args` and exactly `env`, its descriptors set up by `fa`;
// its pid, or -1 (with a test failure) when it cannot be started.
pid_t spawnProgram(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const posix_spawn_file_actions_t* fa) {
  std::vector<std::string> argStore{exe}, envStore = env;
  argStore.insert(argStore.end(), args.begin(), args.end());
  // The libcurl version this run of the suite claims reaches the programs it
  // starts, unless the test names one itself (an empty one: none).
  const char* claimed = std::getenv("PRAVEL_TEST_LIBCURL_VERSION");
  const std::string var = "PRAVEL_TWIN_LIBCURL_VERSION=";
  if (claimed && *claimed &&
      std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(var, 0) == 0; }))
    envStore.push_back(var + claimed);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), fa, nullptr, argv.data(), envp.data());
  EXPECT_EQ(rc, 0) << exe;
  return rc == 0 ? pid : -1;
}

}  // namespace

Finished runApart(const std::string& exe, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  Finished f;
  TempDir files;
  const std::string out = files.sub("stdout"), err = files.sub("stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = spawnProgram(exe, args, env, &fa);
  posix_spawn_file_actions_destroy(&fa);
  if (pid < 0) return f;
  int st = reap(pid);
  if (st == -1) {
    ADD_FAILURE() << exe << " did not end";
    ::kill(pid, SIGKILL);
    (void)reap(pid);
  } else if (st >= 0 && WIFEXITED(st)) {
    f.status = WEXITSTATUS(st);
  }
  f.out = readFile(out).first;
  f.err = readFile(err).first;
  return f;
}

Twin::Twin(const std::vector<std::string>& env, const std::vector<std::string>& args, bool pipeInput,
           const std::string& program) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipeInput) {
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  }
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipeInput)
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  pid_ = spawnProgram(program.empty() ? buildDir() + "/pravel-twin" : program, args, env, &fa);
  posix_spawn_file_actions_destroy(&fa);
  if (pipeInput) ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  int fd = out[0];
  reader_ = std::thread([this, fd] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      MutexLock l(mu_);
      if (n <= 0) {
        eof_ = true;
        cv_.notifyAll();
        break;
      }
      text_.append(buf, static_cast<size_t>(n));
      cv_.notifyAll();
    }
    ::close(fd);
  });
}

Twin::~Twin() {
  if (!reaped_ && pid_ > 0) kill9();
  closeInput();
  if (reader_.joinable()) reader_.join();
}

void Twin::say(const std::string& s) {
  ssize_t n = ::write(in_, s.data(), s.size());
  EXPECT_EQ(n, static_cast<ssize_t>(s.size()));
}

void Twin::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Twin::signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

bool Twin::waitOutput(const std::string& text, Dur within) {
  const TimePoint deadline = Clock::now() + std::chrono::duration_cast<Duration>(within);
  MutexLock l(mu_);
  while (text_.find(text) == std::string::npos && !eof_) {
    if (!cv_.waitUntil(mu_, deadline)) break;
  }
  return text_.find(text) != std::string::npos;
}

std::string Twin::output() const {
  MutexLock l(mu_);
  return text_;
}

pid_t Twin::reaperPid() const {
  pid_t found = 0;
  eventually([&] {
    auto [names, err] = listDir("/proc");
    for (const auto& n : names) {
      if (n.find_first_not_of("0123456789") != std::string::npos) continue;
      auto [cmd, cerr] = readFile("/proc/" + n + "/cmdline");
      auto [stat, serr] = readFile("/proc/" + n + "/stat");
      if (cerr || serr || !endsWith(cmd, std::string("\0--reap\0", 8))) continue;
      auto close = stat.rfind(')');
      int ppid = 0;
      char state = 0;
      if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
          ppid == pid_) {
        found = std::stoi(n);
        return true;
      }
    }
    return false;
  });
  return found;
}

void Twin::collected(int st) {
  // -1: the wait ran out, and the twin is still there to end.
  if (st == -1) return;
  reaped_ = true;
  status_ = st;
}

void Twin::kill9() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  collected(reap(pid_));
}

int Twin::exitCode(Dur within) {
  if (pid_ <= 0) return -1;
  if (!reaped_) collected(reap(pid_, within));
  if (!reaped_ || status_ < 0) return -1;
  int st = status_;
  {
    // Whatever the twin wrote last is in the pipe: wait for its end.
    const TimePoint deadline = Clock::now() + std::chrono::duration_cast<Duration>(5s);
    MutexLock l(mu_);
    while (!eof_) {
      if (!cv_.waitUntil(mu_, deadline)) break;
    }
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace pravel::test
