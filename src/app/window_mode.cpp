#include "app/catalogue.h"
#include "app/frontends.h"
#include "app/host.h"
#include "app/page.h"
#include "app/permissions.h"
#include "app/window.h"
#include "net/loader.h"
#include "ui/loader.h"

namespace pravel {

void runWindow(const std::shared_ptr<Controller>& ctl, const Config& cfg) {
  auto [factory, err] = uiFactory();
  if (err) {
    // The reason for whoever reads standard error; the user's sentence in the
    // alert too. A missing or broken module is the window failing to open; a
    // refused one is an installation to make again.
    fatal(err.text());
    fatalShown(err.is(ErrUnsafeInstall) ? std::string(message(ErrUnsafeInstall.text()))
                                        : std::string(texts::kWindowNotOpened));
    return;
  }
  WindowParts parts;
  parts.make = makerFrom(factory);
  parts.perms = platformPermissions(cfg.tools, cfg.timings);
  parts.page = embeddedPage();
  runUI(ctl, parts);
}

void alreadyOpen(bool window) {
  const std::string text(texts::kAlreadyOpen);
  if (!window) {
    fatal(text);
    return;
  }
  // The user asked for the window: the one that is open is the answer.
  if (bringRunningForward()) {
    fatal(text);
    return;
  }
  fatalShown(text);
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
