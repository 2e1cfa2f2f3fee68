#include "engine/launch.h"

#include "base/fs.h"
#include "engine/patterns.h"

namespace pravel {

std::string parseID(std::string_view output) {
  re2::StringPiece match;
  if (!idPattern().Match(re2::StringPiece(output.data(), output.size()), 0, output.size(), RE2::UNANCHORED,
                         &match, 1)) {
    return "";
  }
  return std::string(match.data(), match.size());
}

void setProcAttr(ProcSpec& spec) { spec.group = ProcSpec::Group::NewGroup; }

ProcSpec rustdeskSpec(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env) {
  ProcSpec spec;
  spec.path = exe;
  spec.argv0 = exe;
  spec.args = std::move(args);
  spec.env = std::move(env);
  spec.dir = dirName(exe);
  return spec;
}

std::string queryID(const Context& ctx, const Timings& timings, const std::string& exe,
                    const std::vector<std::string>& env) {
  auto [limited, cancel] = Context::withTimeout(ctx, timings.idQueryLimit);
  RunResult r = runCapture(limited, rustdeskSpec(exe, {"--get-id"}, env), timings.idOutputGrace);
  cancel();
  return r.output;
}

}  // namespace pravel
