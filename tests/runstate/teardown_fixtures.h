// Fixtures shared by the teardown, restore and recovery tests: processes that
// look like a run's RustDesk, `ps` stand-ins written as small scripts, and a
// record of a directory tree to compare before and after a run.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "runstate/teardown.h"
#include "support/tempdir.h"

namespace pravel::test {

using namespace std::chrono_literals;

// A process id no system hands out (above every pid_max), for `ps` stand-ins
// that keep listing a process no signal can reach.
inline constexpr const char* kGhostPid = "999999999";

// Teardown with the real `ps`, short pauses between listings and a recorder
// of what it asked to release.
struct TeardownRig {
  Teardown td;
  std::shared_ptr<std::vector<std::string>> released = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> others = std::make_shared<bool>(false);

  TeardownRig() {
    td.tools.ps = "/bin/ps";
    td.timings.killPause = 2ms;
    // Room for a slow ps (a sanitizer build, a loaded machine): what these
    // tests hold is the order of the signals, not the bound.
    td.timings.killPass = 20s;
    auto rel = released;
    td.releaseLeftovers = [rel](const std::string& dir) { rel->push_back(dir); };
    auto o = others;
    td.othersRunning = [o] { return *o; };
  }
};

// Writes an executable shell script at `path`.
inline std::string writeScript(const std::string& path, const std::string& body) {
  writeTestFile(path, "#!/bin/sh\n" + body, 0755);
  return path;
}

// A `ps` stand-in that shows `ghostDir`'s ghost process for the first
// `ghostListings` calls (negative: for ever), after the output of the shell
// text `more` (empty: nothing else). Every call appends a line to
// "<path>.calls".
inline std::string ghostPs(const std::string& path, const std::string& ghostDir, int ghostListings,
                           const std::string& more = "") {
  std::string calls = path + ".calls";
  std::string line = std::string(kGhostPid) + " " + std::to_string(::geteuid()) + " " + ghostDir + "/app/RustDesk --server";
  std::string body = "echo x >> '" + calls + "'\n" + more + "\n";
  if (ghostListings < 0) {
    body += "echo '  " + line + "'\n";
  } else {
    body += "n=$(wc -l < '" + calls + "')\nif [ \"$n\" -le " + std::to_string(ghostListings) +
            " ]; then echo '" + line + "'; fi\n";
  }
  return writeScript(path, body);
}

// Shell text listing `p` as "<pid> <uid> <dir>/app/RustDesk" while it lives.
inline std::string listWhileAlive(const Process& p, const std::string& dir) {
  std::string pid = std::to_string(p.pid());
  return "kill -0 " + pid + " 2>/dev/null && echo '" + pid + " " + std::to_string(::geteuid()) + " " + dir +
         "/app/RustDesk 60'";
}

inline int callsOf(const std::string& script) {
  auto [data, err] = readFile(script + ".calls");
  if (err) return 0;
  return static_cast<int>(split(trimSpace(data), '\n').size());
}

// Starts a long sleep whose command line is "<dir>/app/RustDesk 60",
// the way the engine starts RustDesk. With `ignoreTerm` it ignores SIGTERM.
// Returns once `ps` shows it under `dir`.
inline Process startUnder(const std::string& dir, bool ignoreTerm = false) {
  ProcSpec job;
  std::string argv0 = joinPath(dir, "app/RustDesk");
  if (ignoreTerm) {
    // An ignored signal stays ignored across exec.
    job.path = "/bin/bash";
    job.args = {"-c", "trap '' TERM; exec -a \"$0\" /bin/sleep 60", argv0};
  } else {
    job.path = "/bin/sleep";
    job.argv0 = argv0;
    job.args = {"60"};
  }
  auto [p, err] = Process::start(job);
  EXPECT_FALSE(err) << err.text();
  auto until = Clock::now() + 10s;
  while (p.valid() && pidsUnder(Context::background(), "/bin/ps", dir).first.empty() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  return p;
}

// Waits (bounded) for `p` to end; returns the signal that ended it, or 0.
inline int endingSignal(const Process& p) {
  if (!p.valid() || !p.exited().wait(Clock::now() + 10s)) return 0;
  int st = p.waitStatus();
  return WIFSIGNALED(st) ? WTERMSIG(st) : 0;
}

// What a tree holds: per relative path, the kind, permission bits, content
// (or link target) and modification time.
struct Node {
  char kind = '?';  // 'd', 'f', 'l', 'p'
  mode_t perm = 0;
  std::string data;
  int64_t mtimeNs = 0;
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

inline Tree treeOf(const std::string& root) {
  Tree t;
  std::string base = cleanPath(root);
  (void)walk(base, [&](const std::string& path, const struct stat& st, const Error& err) {
    if (err || path == base) return WalkStep::Continue;
    Node n;
    n.perm = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      n.kind = 'd';
    } else if (S_ISREG(st.st_mode)) {
      n.kind = 'f';
      n.data = readFile(path).first;
      n.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    } else if (S_ISLNK(st.st_mode)) {
      n.kind = 'l';
      char buf[4096];
      ssize_t k = ::readlink(path.c_str(), buf, sizeof buf);
      n.data.assign(buf, k > 0 ? size_t(k) : 0);
      n.perm = 0;
    } else if (S_ISFIFO(st.st_mode)) {
      n.kind = 'p';
    }
    t[path.substr(base.size() + 1)] = n;
    return WalkStep::Continue;
  });
  return t;
}

inline std::string describe(const Tree& t) {
  std::string s;
  for (const auto& [k, n] : t) {
    char perm[8];
    snprintf(perm, sizeof perm, "%04o", unsigned(n.perm));
    s += k + " " + n.kind + " " + perm + " " + quote(n.data) + " " + std::to_string(n.mtimeNs) + "\n";
  }
  return s;
}

// Sets a file's modification time to `sec` seconds and `nsec` nanoseconds.
inline void setMtime(const std::string& path, time_t sec, long nsec = 0) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void makeDir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ::chmod(path.c_str(), mode);
}

inline bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace pravel::test
