#include "engine/presence.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "platform/spawn.h"

namespace pravel {

namespace {

// pgrep ends at once; a helper holding its output must not stall the check.
constexpr Dur kOutputGrace = seconds(1);

bool ownedBy(const struct stat& st) { return st.st_uid == ::geteuid(); }

}  // namespace

bool IPCServing(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedBy(st)) return false;
  const std::string path = joinPath(dir, "ipc");
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !ownedBy(st)) return false;
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Close-on-exec and non-blocking: a full backlog answers at once, and means
  // that someone listens.
  int fd = platform::cloexecSocket(AF_UNIX, SOCK_STREAM, true);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return rc == 0 || err == EAGAIN || err == EINPROGRESS;
}

Seen RustDeskOfUser(const Context& ctx, const Tools& tools, const Timings& timings, uid_t uid,
                    std::vector<pid_t>* pids) {
  ProcSpec job;
  job.path = tools.pgrep;
  job.args = {"-U", std::to_string(uid), "-i", "-x", "rustdesk"};
  job.outputLimit = 64 << 10;
  auto [limited, cancel] = Context::withTimeout(ctx, timings.listingLimit);
  RunResult r = runCapture(limited, job, kOutputGrace, Streams::Apart);
  cancel();
  if (r.exitedZero()) {
    if (pids) {
      for (const auto& line : split(r.output, '\n')) {
        std::string id = trimSpace(line);
        if (!id.empty() && id.size() <= 9 && id.find_first_not_of("0123456789") == std::string::npos)
          pids->push_back(static_cast<pid_t>(std::stol(id)));
      }
    }
    return Seen::Yes;
  }
  // Status 1 is pgrep's "nothing matched"; a time-out leaves `err` set.
  if (!r.err.is(ErrCanceled) && !r.err.is(ErrDeadlineExceeded) && WIFEXITED(r.waitStatus) &&
      WEXITSTATUS(r.waitStatus) == 1)
    return Seen::No;
  if (r.err.is(ErrDeadlineExceeded) && !ctx.ended()) return Seen::Slow;
  return Seen::Unknown;
}

namespace {

// A path whose file and directory are root's and writable by nobody else.
bool rootsOwn(const std::string& path) {
  struct stat st {};
  for (const std::string& p : {path, dirName(path)}) {
    if (::lstat(p.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  }
  return true;
}

bool namedRustDesk(const std::string& path) {
  std::string name = baseName(path);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "rustdesk";
}

// The first word of a process's command line, "" when it cannot be read.
std::string firstWord(const std::string& procRoot, pid_t pid) {
  if (procRoot.empty()) return "";
  auto [text, err] = readFile(joinPath(procRoot, std::to_string(pid) + "/cmdline"));
  if (err) return "";
  return std::string(text.c_str());
}

}  // namespace

Seen SystemServiceRunning(const Context& ctx, const Tools& tools, const Timings& timings,
                          const std::string& procRoot) {
  std::vector<pid_t> pids;
  Seen s = RustDeskOfUser(ctx, tools, timings, 0, &pids);
  if (s != Seen::Yes) return s;
  for (pid_t pid : pids) {
    const std::string exe = firstWord(procRoot, pid);
    if (exe.empty() || exe[0] != '/' || !namedRustDesk(exe) || !rootsOwn(exe)) continue;
    char resolved[PATH_MAX];
    if (::realpath(exe.c_str(), resolved) && namedRustDesk(resolved) && rootsOwn(resolved)) return Seen::Yes;
  }
  return Seen::No;
}

bool AgentInstalled(const std::string& launchAgentsDir) {
  struct stat st {};
  return ::lstat(joinPath(launchAgentsDir, kRustDeskAgent).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace pravel
