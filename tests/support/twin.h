// Running the twin executable (build/pravel-twin) in end-to-end tests, and
// watching the processes it leaves: its reaper, the stand-in RustDesk, the
// files of a run.
//
//   test::Twin twin(env);                    // "-cli", input on a pipe
//   ASSERT_TRUE(twin.waitOutput("Nome e cognome: ")) << twin.output();
//   twin.say("Mario Rossi\n...");
//   EXPECT_EQ(twin.exitCode(), 0) << twin.output();
//
// What is awaited here is done by other processes (and the X server), which
// nothing signals to the test: the waits poll, always within a bound.
// Failures to start or talk to a process fail the current test (GoogleTest
// expectations); none of these helpers throws.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/signal.h"
#include "base/timings.h"
#include "support/tls_server.h"

namespace pravel::test {

// Whether anything (a file, a directory, a link, even a dangling one) is at `path`.
bool present(const std::string& path);

// Checks `cond` every `every` until it holds or `within` has passed; its last
// value. `cond` runs on the calling thread only.
template <class F>
bool eventually(F cond, Dur within = std::chrono::seconds(20), Dur every = std::chrono::milliseconds(5)) {
  auto until = Clock::now() + within;
  while (!cond()) {
    if (Clock::now() >= until) return cond();
    std::this_thread::sleep_for(every);
  }
  return true;
}

// Whether process `pid` exists and is not a zombie.
bool running(pid_t pid);

// What `reap` returns for a process that ended but was collected by its own
// parent, not by this one.
constexpr int kCollectedElsewhere = -2;

// Waits up to `within` for process `pid` to end and collects it. It must be a
// child of this process, or become one (an orphan adopted by this process as
// subreaper). Returns its wait status; -1 when it did not end in time;
// kCollectedElsewhere when it is gone without this process collecting it.
int reap(pid_t pid, Dur within = std::chrono::seconds(30));

// Whether a `reap` result says the process ended with status 0, or that it
// ended and its parent collected it (a reaper whose instance ended in order:
// the instance releases its lock just before it exits, so the reaper may end,
// and be collected by the instance, while the instance still runs; then only
// its having ended can be seen).
bool endedWell(int reapStatus);

// Running (not zombie) processes whose command line ends in
// "pravel-twin --reap" and whose environment contains `marker` (a test
// passes its own "HOME=..." so that it sees only its twins' reapers).
std::vector<pid_t> reapersOf(const std::string& marker);

// Per path of the tree at `root` (or of the one file): its mode, and for
// regular files their content, with their modification time when `withTimes`,
// and for symbolic links their target. Other entries (directories) count by
// mode only: a directory's own time changes with its entries and is not kept. Unreadable entries are
// skipped. For comparing a tree before and after.
std::map<std::string, std::string> snapshot(const std::string& root, bool withTimes = true);

// The macOS "disk image" the stand-in hdiutil attaches: a tar archive of
// RustDesk.app holding the stand-in RustDesk as Contents/MacOS/RustDesk and a
// small Info.plist, plus Contents/MacOS/standin.conf with `conf` when `conf`
// is not empty. Made once per `conf` in the test process and then the same
// bytes every time (the release host and its checksum must agree); safe to
// call from any thread. Fails the test when tar fails.
const std::string& standinImage(const std::string& conf = "");

// A release host: a server on 127.0.0.1, HTTPS with `cert` or plain HTTP
// without, that answers GET `path` with `image`. Not yet started: more
// handlers may be added before `start()`.
std::unique_ptr<LocalServer> releaseHost(const TestCert& cert, const std::string& path, const std::string& image);
std::unique_ptr<LocalServer> releaseHost(const std::string& path, const std::string& image);

// The environment every end-to-end run of the twin starts from (nothing else
// is inherited): a plain PATH, a UTF-8 locale, the test's own `home`, `cache`
// and `tmp` directories (`tmp` also holds RustDesk's IPC directory, for the
// twin and the stand-in RustDesk), and the Console at `console`; then `more`.
std::vector<std::string> twinEnv(const std::string& home, const std::string& cache, const std::string& tmp,
                                 const std::string& console, const std::vector<std::string>& more);

// The twin's download settings for an HTTPS release host on 127.0.0.1 that
// stands in for github.com with `cert`: the artifact at `path` with the digest
// of `image`, the CA to trust and the name's mapping to 127.0.0.1.
std::vector<std::string> releaseEnv(const LocalServer& host, const TestCert& cert, const std::string& path,
                                    const std::string& image);

// Fails the test for each stand-in RustDesk of `pids` that still runs, and
// kills it; collects those that are children of this process.
void expectStandinsGone(const std::vector<pid_t>& pids);

// The run directory ("run-*") under the state directory `root`; "" when none.
std::string runDirIn(const std::string& root);

// The stand-in RustDesk processes started so far, from the log it appends to
// (one "<ns> <pid> <mode> <argv0>" line a start): all but the "--get-id"
// queries, or only those of `mode` when it is given.
std::vector<pid_t> rustdeskPids(const std::string& log, const std::string& mode = "");

// How a program run by `runApart` ended: its exit status (-1 when it was
// ended by a signal or did not end within 30 s, then killed), and what it
// wrote on standard output and on standard error.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `exe` with `args` and exactly `env`, standard input on /dev/null, to
// its end, keeping its two output streams apart.
Finished runApart(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env);

// A run of the twin executable (`exe`, by default the build's pravel-twin)
// with environment `env` (nothing else is inherited) and arguments `args`. Standard output and error go together to a
// pipe that a reader thread collects; standard input is a pipe the test writes
// to (`say`, `closeInput`) when `pipeInput`, /dev/null otherwise.
//
// The destructor kills the twin with SIGKILL unless it has been collected
// (exitCode, kill9), collects it, and waits for the end of its output (that is,
// also for any descendant still holding the pipe). Member functions are for
// the test's thread.
class Twin {
 public:
  explicit Twin(const std::vector<std::string>& env, const std::vector<std::string>& args = {"-cli"},
                bool pipeInput = true, const std::string& exe = "");
  ~Twin();
  Twin(const Twin&) = delete;
  Twin& operator=(const Twin&) = delete;

  pid_t pid() const { return pid_; }

  // Writes `s` to standard input; fails the test if not all of it was written.
  void say(const std::string& s);
  // Closes standard input (end of input for the twin); again is a no-op.
  void closeInput();
  // Sends `sig` to the twin while it has not been collected.
  void signal(int sig);

  // Waits up to `within` until the output holds `text`; false once the output
  // ended or the time passed without it.
  bool waitOutput(const std::string& text, Dur within = std::chrono::seconds(20));
  // Standard output and error so far.
  std::string output() const;

  // Its child running with the one argument "--reap", looked for during up
  // to 20 s; 0 when none is seen.
  pid_t reaperPid() const;

  // Sends SIGKILL and collects the twin (bounded); a no-op once collected.
  void kill9();
  // The exit status once the twin ends by itself within `within`; -1 when it
  // did not end in time or was ended by a signal. Once collected, the same
  // answer again without waiting. After an end the output is complete (the
  // pipe's end is awaited for up to 5 s: a descendant that keeps the pipe
  // open may leave it incomplete).
  int exitCode(Dur within = std::chrono::seconds(30));

 private:
  void collected(int waitStatus);

  pid_t pid_ = -1;
  int in_ = -1;
  bool reaped_ = false;
  int status_ = -1;  // the wait status (or kCollectedElsewhere) once reaped_
  std::thread reader_;
  mutable Mutex mu_;
  CondVar cv_;  // notified when the reader adds output or sees the end
  std::string text_ GUARDED_BY(mu_);
  bool eof_ GUARDED_BY(mu_) = false;
};

}  // namespace pravel::test
