// Ways of telling that a RustDesk the engine did not start is running, beside
// the process-name check (OthersRunning, engine.h). A private RustDesk server
// started while one of these holds would be closed by it, or would close it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/timings.h"
#include "base/tools.h"

namespace pravel {

// Whether a RustDesk server of this user listens in the IPC directory `dir`
// ("/tmp/RustDesk-<euid>"): `dir` is a real directory (not a link) owned by
// the effective user, "<dir>/ipc" is a socket owned by that user, and a
// connection to it is accepted (or waits in a full backlog). The connection
// is closed at once, without a word. Anything else, a path too long for a
// socket address included, is false. A new RustDesk server would tell the
// one found this way to close.
bool IPCServing(const std::string& dir);

// What a process check found: a matching process, none, nothing certain
// (the tool could not run, failed, or was cut short by its caller), or no
// answer within the listing's own limit (Slow: on a loaded machine, a tool
// that works but did not finish in time).
enum class Seen { No, Yes, Unknown, Slow };

// `pgrep -U <uid> -i -x rustdesk` (at the absolute path tools.pgrep), bound
// to `ctx` and, within it, to timings.listingLimit: the tool is killed when
// either ends. Yes on status 0 (a process of `uid` named RustDesk, in any
// letter case, runs), No on status 1, Slow when listingLimit ran out while
// `ctx` goes on, Unknown on anything else, a listing `ctx` cut short
// included. The pids it prints go to `pids` when given.
Seen RustDeskOfUser(const Context& ctx, const Tools& tools, const Timings& timings, uid_t uid,
                    std::vector<pid_t>* pids = nullptr);

// Whether a RustDesk system service runs. Such a service kills every private
// "rustdesk --server" when it starts or stops (on Linux). A non-root user
// cannot read where a root process's executable lies (/proc/<pid>/exe), and
// any set-uid program started through a link named "rustdesk" runs as root
// with that name; so a process of user 0 named RustDesk (RustDeskOfUser)
// counts only when the first word of its command line ("<procRoot>/<pid>/
// cmdline") is an absolute path whose file and directory belong to root,
// not writable by group or others, and whose resolution is also named
// "rustdesk". Unknown or Slow when pgrep gives no answer (as RustDeskOfUser). `procRoot` is the system's process information directory
// (platform::processInfoDir).
Seen SystemServiceRunning(const Context& ctx, const Tools& tools, const Timings& timings,
                          const std::string& procRoot);

// The LaunchAgent an installed RustDesk puts in /Library/LaunchAgents: it
// starts "RustDesk --server" in every login session (RunAtLoad) and starts it
// again whenever it ends (KeepAlive).
inline constexpr const char* kRustDeskAgent = "com.carriez.RustDesk_server.plist";

// Whether `launchAgentsDir` holds RustDesk's LaunchAgent (kRustDeskAgent) as
// a regular file, whoever owns it; anything else, an unreadable directory
// included, is false.
bool AgentInstalled(const std::string& launchAgentsDir);

}  // namespace pravel
