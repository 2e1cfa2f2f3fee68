#include "ui/loader.h"

#include <dlfcn.h>

#include <mutex>

#include "base/fs.h"
#include "net/loader.h"

namespace pravel {

std::pair<void*, Error> uiModule() {
  static std::once_flag once;
  static void* handle = nullptr;
  static Error err;
  std::call_once(once, [] {
    auto [dir, derr] = executableDir();
    if (derr) {
      err = derr;
      return;
    }
    std::string path = joinPath(dir, kUIModuleFile);
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      err = Error::make("modulo della finestra non caricato: " + path + ": " + (why ? why : "?"));
    }
  });
  return {handle, err};
}

}  // namespace pravel
