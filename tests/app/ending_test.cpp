// The one way out of the process, each case in a forked child: the status that
// stands, the armed shutdown run once, the output that reaches the parent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "app/ending.h"
#include "app/exithook.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;

// What a child left: its wait status, its standard output and error, and the
// marks its code wrote on the side (`log`).
struct Ended {
  int waitStatus = 0;
  std::string out, err, log;
};

std::string drain(int fd) {
  std::string s;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return s;
}

void mark(int fd, char c) { (void)!::write(fd, &c, 1); }

// Runs `body` in a child whose standard output and error are pipes; `body`
// is given the side pipe's write end and must end the process itself (one
// that returns exits 99). A child still there after 30 s is killed and
// reported as such.
Ended inChild(const std::function<void(int logFd)>& body) {
  int out[2], err[2], log[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  EXPECT_EQ(::pipe(log), 0);
  std::cout.flush();
  std::fflush(nullptr);  // nothing of the parent's buffers goes out twice
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], log[0]}) ::close(fd);
    body(log[1]);
    ::_exit(99);
  }
  for (int fd : {out[1], err[1], log[1]}) ::close(fd);
  Ended e;
  pid_t got = 0;
  for (int i = 0; i < 3000 && got == 0; ++i) {
    got = ::waitpid(pid, &e.waitStatus, WNOHANG);
    if (got == 0) std::this_thread::sleep_for(10ms);
  }
  if (got == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &e.waitStatus, 0);
    ADD_FAILURE() << "the child never ended";
  }
  e.out = drain(out[0]);
  e.err = drain(err[0]);
  e.log = drain(log[0]);
  return e;
}

// Writes to both buffered streams without a line feed: only a flush brings
// them out before _exit.
void writeUnflushed() {
  std::cout << "cout:";
  std::printf("stdio");
}

TEST(Ending, FirstStatusStandsShutdownRunsOnceOutputIsFlushed) {
  struct Case {
    const char* name;
    std::function<void(int)> body;
    int status;
    std::string out, err, log;
  } cases[] = {
      {"nothing armed: the status, the output and the last line",
       [](int) {
         writeUnflushed();
         endProcess(2, "morvik-pravel: ultima riga\n");
       },
       2, "cout:stdio", "morvik-pravel: ultima riga\n", ""},
      // The signal thread's 130 while its shutdown runs, then the main
      // thread's 0 as the shutdown ends the front end: 130 stands, and the
      // second caller neither shuts down again nor ends the process.
      {"a second caller while the first shuts down",
       [](int logFd) {
         int reached[2];
         if (::pipe(reached) != 0) ::_exit(98);
         armEnding([logFd, reached] {
           mark(logFd, 'S');
           std::thread([logFd, reached] {
             mark(reached[1], '!');
             endProcess(0, "never written\n");
             mark(logFd, 'R');  // a return would show here
           }).detach();
           char c;
           (void)!::read(reached[0], &c, 1);
           // Room for a second caller that wrongly ends the process itself.
           std::this_thread::sleep_for(200ms);
           mark(logFd, 'D');
         });
         writeUnflushed();
         endProcess(130);
       },
       130, "cout:stdio", "", "SD"},
      // Something else ends the process through the C library's exit: the
      // hook ends it through the same one way, with the status it chose.
      {"the C library's exit reaches the at-exit hook",
       [](int logFd) {
         armEnding([logFd] { mark(logFd, 'S'); });
         installExitHook([] { endProcess(1); });
         writeUnflushed();
         std::exit(0);
       },
       1, "cout:stdio", "", "S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ended e = inChild(c.body);
    ASSERT_TRUE(WIFEXITED(e.waitStatus)) << "wait status " << e.waitStatus;
    EXPECT_EQ(WEXITSTATUS(e.waitStatus), c.status);
    EXPECT_EQ(e.out, c.out);
    EXPECT_EQ(e.err, c.err);
    EXPECT_EQ(e.log, c.log);
  }
}

}  // namespace
}  // namespace pravel
