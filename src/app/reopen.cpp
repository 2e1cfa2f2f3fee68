#include "app/reopen.h"

#include "base/process.h"

namespace pravel {

std::string bundleOf(const std::string& exe) {
  const std::string inside = "/Contents/MacOS/";
  const size_t file = exe.rfind('/');
  if (file == std::string::npos || file + 1 == exe.size() || file + 1 < inside.size()) return "";
  const size_t at = file + 1 - inside.size();
  if (exe.compare(at, inside.size(), inside) != 0) return "";
  const std::string bundle = exe.substr(0, at);
  const size_t name = bundle.rfind('/');
  const std::string last = name == std::string::npos ? bundle : bundle.substr(name + 1);
  if (last.size() <= 4 || last.compare(last.size() - 4, 4, ".app") != 0) return "";
  return bundle;
}

Permissions withReopen(Permissions p, const std::string& openTool, const std::string& bundle) {
  if (bundle.empty()) return p;
  p.status = [status = p.status] {
    PermRecord r = status();
    r.reopen = r.supported;
    return r;
  };
  p.reopen = [openTool, bundle] {
    ProcSpec job;
    job.path = openTool;
    job.args = {"-n", bundle};
    // The handle's own waiter collects the process; nobody waits for it here.
    auto [proc, err] = Process::start(job);
    (void)proc;
    return !err;
  };
  return p;
}

}  // namespace pravel
