// The twin's view of the password database: with PRAVEL_TWIN_PASSWD_HOME set,
// the effective user's entry names that directory as the home, so that an
// end-to-end run guards files of a test's own "real home" (the autostart
// entry RustDesk removes on Linux) instead of the machine user's. Every other
// lookup, and every lookup without the variable, is the C library's.
//
// These definitions take the place of the C library's for the whole twin
// executable; the product has none of this.
#include <dlfcn.h>

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

using GetpwuidR = int (*)(uid_t, struct passwd*, char*, size_t, struct passwd**);

GetpwuidR real() {
  static GetpwuidR fn = reinterpret_cast<GetpwuidR>(dlsym(RTLD_NEXT, "getpwuid_r"));
  return fn;
}

}  // namespace

extern "C" int getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t size, struct passwd** result) {
  GetpwuidR fn = real();
  if (!fn) {
    *result = nullptr;
    return ENOSYS;
  }
  int rc = fn(uid, pw, buf, size, result);
  const char* home = getenv("PRAVEL_TWIN_PASSWD_HOME");
  if (rc != 0 || !*result || !home || !*home || uid != geteuid()) return rc;
  // The new home goes at the end of the caller's buffer, after the strings
  // the real lookup placed there.
  size_t used = 0;
  for (const char* s : {pw->pw_name, pw->pw_passwd, pw->pw_gecos, pw->pw_dir, pw->pw_shell}) {
    if (s >= buf && s < buf + size) used = std::max(used, static_cast<size_t>(s - buf) + strlen(s) + 1);
  }
  size_t need = strlen(home) + 1;
  if (size - used < need) {
    *result = nullptr;
    return ERANGE;
  }
  memcpy(buf + used, home, need);
  pw->pw_dir = buf + used;
  return 0;
}
