#include "app/host.h"

#include <limits.h>
#include <unistd.h>

#include "app/linux_host.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/os.h"

namespace pravel {

std::string osName(const Tools& tools, Dur limit) {
  ProcSpec job;
  job.path = tools.swVers;
  job.args = {"-productVersion"};
  // sw_vers answers at once; the bound only keeps a broken stand-in from hanging the start.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), limit);
  RunResult r = runCapture(ctx, job, std::chrono::seconds(1));
  cancel();
  if (r.err) return "macOS";
  return "macOS " + trimSpace(r.output);
}

Host hostInfo(const Tools& tools, const std::string& version, const std::string& platformKey, Dur limit) {
  Host h;
  // The host name's limit is a run-time value (macOS has no HOST_NAME_MAX);
  // POSIX guarantees at least _POSIX_HOST_NAME_MAX.
  long nameMax = sysconf(_SC_HOST_NAME_MAX);
  if (nameMax < _POSIX_HOST_NAME_MAX || nameMax > 4096) nameMax = _POSIX_HOST_NAME_MAX;
  std::string name(static_cast<size_t>(nameMax) + 1, '\0');
  if (gethostname(name.data(), name.size() - 1) == 0) h.hostname = cut(name.c_str(), 64);
  h.os = cut(startsWith(platformKey, "linux/") ? linuxOSName() : osName(tools, limit), 120);
  auto slash = platformKey.find('/');
  h.arch = slash == std::string::npos ? platformKey : platformKey.substr(slash + 1);
  h.appVersion = cut(version, 32);
  return h;
}

void fatal(const std::string& text, const std::string& detail) {
  std::string line = "morvik-pravel: " + text + (detail.empty() ? "" : " (" + detail + ")") + "\n";
  ssize_t n = write(2, line.data(), line.size());
  (void)n;
}

void fatalShown(const std::string& text, const std::string& detail) {
  fatal(text, detail);
  platform::showAlert("Morvik Pravel", text);
}

}  // namespace pravel
