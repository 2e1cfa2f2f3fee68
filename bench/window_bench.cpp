// Start of the window mode to its first paint, and the memory it then holds.
// Starts the given program (its environment inherited) on $DISPLAY, watches
// the window's pixels until the page has painted, waits for it to settle,
// reads the resident memory of the program and the proportional memory of its
// process tree (WebKit's web and network processes), then closes the window as the user would.
//
//   window_bench <program> [args...]
// Prints "<ms to first paint> <program VmRSS kB> <program VmHWM kB> <tree PSS kB>"
// and exits 0; exits 1 when no window painted within 30 s.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/x11.h"

extern char** environ;

namespace {

constexpr const char* kTitle = "Morvik Pravel";
using Clock = std::chrono::steady_clock;

// The page has painted once a column through its header holds more than one
// colour: before that GTK shows the window in one flat colour.
bool painted() {
  auto column = pravel::test::pixelsOf(kTitle, 40, 0, 1, 400);
  if (column.size() != 400) return false;
  std::set<long> colours(column.begin(), column.end());
  return colours.size() > 1;
}

// One "Key: <n> kB" line of a /proc/<pid> file.
long procKb(pid_t pid, const char* file, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  std::string want = std::string(key) + ":";
  while (std::getline(f, line))
    if (line.rfind(want, 0) == 0) return std::stol(line.substr(want.size()));
  return 0;
}

// Parent of every process, from /proc/<pid>/stat.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  closedir(d);
  return out;
}

long statusKb(pid_t pid, const char* key) { return procKb(pid, "status", key); }

// Proportional set size of the program and its descendants: shared pages are
// divided among the processes that map them, so the libraries that WebKit's
// processes share with the program are not counted twice.
long treePssKb(pid_t root) {
  auto pp = parents();
  long total = 0;
  for (auto [pid, ppid] : pp) {
    for (pid_t p = pid; p > 1; p = pp.count(p) ? pp[p] : 0) {
      if (p == root) {
        total += procKb(pid, "smaps_rollup", "Pss");
        break;
      }
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "uso: %s <programma> [argomenti...]\n", argv[0]);
    return 2;
  }
  if (!pravel::test::keepDisplayOpen()) {
    fprintf(stderr, "nessun display\n");
    return 1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto t0 = Clock::now();
  if (posix_spawn(&pid, argv[1], &fa, nullptr, argv + 1, environ) != 0) {
    perror(argv[1]);
    return 1;
  }
  posix_spawn_file_actions_destroy(&fa);

  double firstPaintMs = -1;
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    if (painted()) {
      firstPaintMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      fprintf(stderr, "il programma è terminato prima di mostrare la finestra\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int rc = 0;
  if (firstPaintMs < 0) {
    fprintf(stderr, "nessuna finestra dipinta entro 30 s\n");
    rc = 1;
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    printf("%.1f %ld %ld %ld\n", firstPaintMs, statusKb(pid, "VmRSS"), statusKb(pid, "VmHWM"), treePssKb(pid));
    pravel::test::closeWindowTitled(kTitle);
  }
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 1;
}
