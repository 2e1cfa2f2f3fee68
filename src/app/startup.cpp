#include "app/startup.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/ending.h"
#include "app/exithook.h"
#include "app/flags.h"
#include "app/frontends.h"
#include "app/host.h"
#include "app/signals.h"
#include "app/wiring.h"
#include "console/client.h"
#include "runstate/recover.h"
#include "runstate/statedir.h"
#include "session/controller.h"

namespace pravel {

namespace {

void writeErr(const std::string& s) {
  ssize_t n = write(2, s.data(), s.size());
  (void)n;
}

}  // namespace

int startup(const Config& cfg, int argc, char** argv) {
  // Before any thread exists: every thread started from here on inherits the
  // blocked termination signals, and only the signal thread takes them.
  blockTerminationSignals();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  FlagResult fr = parseFlags(args);
  if (fr.help) {
    writeErr(usageText());
    return 0;
  }
  if (!fr.error.empty()) {
    writeErr("morvik-pravel: " + fr.error + "\n" + usageText());
    return 2;
  }
  if (fr.flags.version) {
    std::printf("%s\n", cfg.version.c_str());
    return 0;
  }
  if (fr.flags.reap) {
    // The watchdog keeps the default actions: logout's SIGTERM ends it.
    unblockTerminationSignals();
    return reaper(teardownFor(cfg));
  }
  if (fr.flags.probe) return probeWindow();
  if (fr.flags.screenperm) return printScreenPermission();

  auto [root, rootErr] = Root();
  if (rootErr) {
    (fr.flags.cli ? fatal : fatalShown)(rootErr.is(ErrStateDirTaken) ? fill(texts::kStateDirTaken, {root})
                                                                      : fill(texts::kNoStateDir, {rootErr.text()}),
                                        "");
    return 1;
  }
  // Held until the process is gone, never released by hand: a teardown still
  // running past Shutdown's bound must not meet a reaper's recovery. A start
  // that finds it held waits a little: the holder may be an instance that is
  // quitting (macOS's own "Quit & Reopen" starts the new one at once) or the
  // watchdog's recovery right after an instance ended.
  auto [release, lockErr] = Lock(root, cfg.timings.lockWait, cfg.timings.lockCheck);
  (void)release;
  if (lockErr) {
    if (lockErr.is(ErrLockHeld))
      alreadyOpen(!fr.flags.cli);
    else
      (fr.flags.cli ? fatal : fatalShown)(std::string(texts::kLockUnusable), lockErr.text());
    return 1;
  }

  if (Error e = Recover(teardownFor(cfg), root))
    writeErr("morvik-pravel: " + fill(texts::kLeftovers, {e.text()}) + "\n");
  if (Error e = spawnReaper()) writeErr("morvik-pravel: " + fill(texts::kNoReaper, {e.text()}) + "\n");

  auto [client, clientErr] = Client::New(cfg.consoleURL, cfg.version, cfg.timings);
  if (clientErr) {
    fatal(fill(texts::kBadConsoleURL, {clientErr.text()}));
    return 2;
  }

  auto ctl = std::make_shared<Controller>(controllerWiring(cfg, root, client, fr.flags.cli));
  const Dur wait = cfg.timings.shutdownWait;
  // From here on every way out ends a live session first.
  armEnding([ctl, wait] { ctl->Shutdown(wait); });

  // The signal's shutdown may end the front end with its final view: the main
  // thread's status 0 then comes second, and 130 stands.
  startSignalThread([] { endProcess(130); });

  // Reached only through the C library's exit, which is never this program's
  // own way out: a library ended the process (GDK calls exit(1) when the
  // display goes) and the handler is not told the status it gave. A failure
  // must not end as success, so the status is 1; a library's exit(0) then
  // shows as a failure, the safe side of not knowing.
  installExitHook([] { endProcess(1); });

  // The failure guard: a fault that unwinds this thread still ends a live
  // session before the process goes.
  try {
    if (fr.flags.cli)
      runCLI(*ctl, std::cin, std::cout);
    else
      runWindow(ctl, cfg);
  } catch (...) {
    endProcess(1, "morvik-pravel: " + std::string(texts::kInternalError) + "\n");
  }
  endProcess(0);
}

}  // namespace pravel
