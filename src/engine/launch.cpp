#include "engine/launch.h"

#include "base/fs.h"
#include "engine/patterns.h"

namespace pravel {

std::string parseID(std::string_view output) {
  re2::StringPiece match[2];
  if (!idPattern().Match(re2::StringPiece(output.data(), output.size()), 0, output.size(), RE2::UNANCHORED,
                         match, 2)) {
    return "";
  }
  return std::string(match[1].data(), match[1].size());
}

void setProcAttr(ProcSpec& job) { job.group = ProcSpec::Group::NewGroup; }

ProcSpec rustdeskSpec(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env) {
  ProcSpec job;
  job.path = exe;
  job.argv0 = exe;
  job.args = std::move(args);
  job.env = std::move(env);
  job.dir = dirName(exe);
  return job;
}

std::string queryID(const Context& ctx, const Timings& timings, const std::string& exe,
                    const std::vector<std::string>& env) {
  auto [limited, cancel] = Context::withTimeout(ctx, timings.idQueryLimit);
  // Standard error is read and dropped: system log lines there carry numbers
  // ("[54321:1234567]") that are not the ID.
  RunResult r = runCapture(limited, rustdeskSpec(exe, {"--get-id"}, env), timings.idOutputGrace, Streams::Apart);
  cancel();
  return r.output;
}

}  // namespace pravel
