#include "app/permissions.h"

#include <nlohmann/json.hpp>

#include "base/process.h"

#include "platform/permissions.h"

namespace pravel {

std::string permJSON(const PermRecord& p) {
  nlohmann::ordered_json j;
  j["supported"] = p.supported;
  j["screen"] = p.screen;
  j["ax"] = p.ax;
  return j.dump();
}

Permissions askingPermissions(PermQueries q, std::string openTool) {
  Permissions p;
  p.status = [q] { return PermRecord{true, q.screenOK(), q.axOK()}; };
  p.openPane = [q, openTool](const std::string& which) {
    const char* pane = nullptr;
    if (which == "ax") {
      q.axAsk();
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
  p.openPane = [](const std::string&) {};
  return p;
}

Permissions platformPermissions(const Tools& tools) {
  if (!pravel_permSupported()) return noPermissions();
  PermQueries q;
  q.axOK = [] { return pravel_axOK() != 0; };
  q.axAsk = [] { pravel_axAsk(); };
  q.screenOK = [] { return pravel_screenOK() != 0; };
  q.screenAsk = [] { pravel_screenAsk(); };
  return askingPermissions(q, tools.open);
}

}  // namespace pravel
