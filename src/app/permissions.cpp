#include "app/permissions.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <memory>
#include <optional>

#include "app/frontends.h"
#include "app/reopen.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/process.h"
#include "platform/os.h"

#include "platform/permissions.h"

namespace pravel {

std::string permJSON(const PermRecord& p) {
  nlohmann::ordered_json j;
  j["supported"] = p.supported;
  j["screen"] = p.screen;
  j["ax"] = p.ax;
  if (p.reopen) j["reopen"] = true;
  return j.dump();
}

struct PermWatch::State {
  explicit State(Permissions p) : perms(std::move(p)) {}
  const Permissions perms;
  Mutex mu;
  std::optional<PermRecord> last GUARDED_BY(mu);
  bool asking GUARDED_BY(mu) = false;
};

PermWatch::PermWatch(Permissions perms, OffThread offThread)
    : st_(std::make_shared<State>(std::move(perms))), off_(std::move(offThread)) {}

PermRecord PermWatch::answer() {
  std::optional<PermRecord> last;
  bool ask = false;
  {
    MutexLock l(st_->mu);
    last = st_->last;
    ask = !st_->asking;
    st_->asking = true;
  }
  if (ask) {
    auto query = [st = st_] {
      struct Done {
        State& s;
        ~Done() {
          MutexLock l(s.mu);
          s.asking = false;
        }
      } done{*st};
      PermRecord r = st->perms.status();
      MutexLock l(st->mu);
      st->last = r;
    };
    try {
      off_(query);
    } catch (...) {
      MutexLock l(st_->mu);
      st_->asking = false;
      throw;
    }
  }
  return last ? *last : st_->perms.quick();
}

Permissions askingPermissions(PermQueries q, std::string openTool) {
  Permissions p;
  p.status = [q] { return PermRecord{true, q.screenOK(), q.axOK()}; };
  p.quick = [q] { return PermRecord{true, q.screenHere && q.screenHere(), q.axOK()}; };
  // Both calls come on the UI thread; the flag is theirs alone.
  auto prompted = std::make_shared<bool>(false);
  p.openPane = [q, openTool, prompted](const std::string& which) {
    const char* pane = nullptr;
    if (which == "ax") {
      if (!*prompted) {
        // The prompt's own button opens the pane; opening it as well would
        // put System Settings over the prompt.
        *prompted = true;
        q.axAsk();
        return;
      }
      pane = kPaneAx;
    } else if (which == "screen") {
      q.screenAsk();
      pane = kPaneScreen;
    } else {
      return;
    }
    ProcSpec job;
    job.path = openTool;
    job.args = {pane};
    // The handle's own waiter collects the process; nobody waits for it here.
    auto started = Process::start(job);
    (void)started;
  };
  return p;
}

Permissions noPermissions() {
  Permissions p;
  p.status = [] { return PermRecord{}; };
  p.quick = p.status;
  p.openPane = [](const std::string&) {};
  return p;
}

std::function<bool()> screenAccessFromChild(std::string exe, Dur limit) {
  return [exe = std::move(exe), limit] {
    ProcSpec job;
    job.path = exe;
    job.args = {"-screenperm"};
    auto [ctx, cancel] = Context::withTimeout(Context::background(), limit);
    RunResult r = runCapture(ctx, job, limit, Streams::Apart);
    cancel();
    return r.exitedZero() && r.output == "1\n";
  };
}

Permissions platformPermissions(const Tools& tools, const Timings& timings) {
  if (!pravel_permSupported()) return noPermissions();
  PermQueries q;
  q.axOK = [] { return pravel_axOK() != 0; };
  q.axAsk = [] { pravel_axAsk(); };
  q.screenHere = [] { return pravel_screenOK() != 0; };
  const std::string self = platform::executablePath();
  if (self.empty())
    q.screenOK = [] { return pravel_screenOK() != 0; };
  else
    q.screenOK = screenAccessFromChild(self, timings.permQuery);
  q.screenAsk = [] { pravel_screenAsk(); };
  return withReopen(askingPermissions(q, tools.open), tools.open, bundleOf(self));
}

int printScreenPermission() {
  const char* answer = pravel_screenOK() != 0 ? "1\n" : "0\n";
  ssize_t n = ::write(1, answer, 2);
  (void)n;
  return 0;
}

}  // namespace pravel
