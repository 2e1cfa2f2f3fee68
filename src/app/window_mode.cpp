#include "app/catalogue.h"
#include "app/frontends.h"
#include "app/host.h"
#include "app/page.h"
#include "app/permissions.h"
#include "app/window.h"
#include "ui/loader.h"

namespace pravel {

void runWindow(const std::shared_ptr<Controller>& ctl, const Config& cfg) {
  auto [factory, err] = uiFactory();
  if (err) {
    // A missing or broken module is the window failing to open.
    fatal(std::string(texts::kWindowNotOpened));
    return;
  }
  WindowParts parts;
  parts.make = makerFrom(factory);
  parts.perms = platformPermissions(cfg.tools);
  parts.page = embeddedPage();
  runUI(ctl, parts);
}

int probeWindow() {
  auto [factory, err] = uiFactory();
  if (err) {
    fatal(err.text());
    return 1;
  }
  return 0;
}

}  // namespace pravel
