// Finding and loading the network module (libcurl, libcrypto), so that only
// the processes that talk to the network pay for it.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "net/http.h"

namespace pravel {

namespace netabi {
struct Module;
}

// A module that checkModulePlace refuses: the installation lets someone other
// than root, the user and the executable's owner change it. The user is told
// to have the program installed again.
extern const Error ErrUnsafeInstall;  // "unsafe_install"

// The module's file name; it is installed beside the executable.
inline constexpr const char* kNetModuleFile = "morvik-pravel-net.so";

// The network module of this process, looked for on the first call and kept
// for the process's life, success and failure alike. An executable that
// contains the module itself (a test binary that links its objects) uses that
// copy; otherwise kNetModuleFile is loaded from the directory of the running
// executable, never through a search path. On failure the first call writes
// one line "morvik-pravel: ..." on standard error, and every call returns the
// same error, which wraps none of the Console's sentinels (the controller shows
// "network"), or ErrLibcurlTooOld when the system's libcurl is older than the
// floor (net/curl_floor.h), or ErrUnsafeInstall when checkModulePlace refuses
// the module file. Thread-safe. The module is never unloaded.
[[nodiscard]] std::pair<const NetModule*, Error> netModule();

// Loads the module file at `path` once checkModulePlace accepts it, without
// the in-process lookup and without the standard-error line. Loading the same
// path again gives the same module.
[[nodiscard]] std::pair<const NetModule*, Error> loadNetModuleFile(const std::string& path);

// Test seam: from now on, the network module behaves as if libcurl reported
// `version` (empty: as the running libcurl again), in every build: the check
// against the floor when a module is vetted, and every run-time choice the
// module makes by version (curlAtLeast, net/module_parts.h), in the modules
// already loaded and in those loaded later. The module never goes above the
// running libcurl: a claim only takes older paths. The twin executable sets
// it from PRAVEL_TWIN_LIBCURL_VERSION, the test binaries from
// PRAVEL_TEST_LIBCURL_VERSION; the product never calls it.
void setClaimedLibcurlVersion(const std::string& version);
// The version set above ("" for none).
[[nodiscard]] std::string claimedLibcurlVersion();

// The checks a found module passes before it is used (its interface version,
// then the running libcurl against the floor); for tests of those checks.
[[nodiscard]] Error checkNetModule(const netabi::Module* m);

// Whether the module file at `path` may be loaded: the file and its directory
// are each owned by root, the effective user or the owner of the running
// executable (who could replace the executable itself), and writable by
// neither group nor others. A refusal wraps ErrUnsafeInstall and names the
// path; a missing file passes (loading it then fails on its own); another
// failure to stat gives the system error. In a shared directory (a sticky
// /tmp-like one) another user cannot replace the executable, but could add a
// module it lacks.
[[nodiscard]] Error checkModulePlace(const std::string& path);

// The absolute directory of the running executable, symbolic links resolved.
[[nodiscard]] std::pair<std::string, Error> executableDir();

}  // namespace pravel
