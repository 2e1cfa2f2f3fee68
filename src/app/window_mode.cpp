#include <unistd.h>

#include "app/frontends.h"
#include "app/host.h"
#include "ui/loader.h"

namespace pravel {

void runWindow(const std::shared_ptr<Controller>& ctl, const Config& cfg) {
  auto [module, err] = uiModule();
  if (err) {
    fatal("Impossibile aprire la finestra di Morvik Pravel.");
    return;
  }
  // The window itself arrives with the web-view module.
  fatal("Impossibile aprire la finestra di Morvik Pravel.");
}

int probeWindow() {
  auto [module, err] = uiModule();
  if (err) {
    fatal(err.text());
    return 1;
  }
  return 0;
}

}  // namespace pravel
