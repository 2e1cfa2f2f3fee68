#include "support/toml_read.h"

#include "base/context.h"
#include "base/process.h"

namespace pravel::test {
namespace {

// Prints "ok", then per key "-" (absent) or the value's UTF-8 bytes in hex;
// a file that does not parse gives "error: <reason>".
const char* const kReader = R"PY(
import sys, tomllib
try:
    with open(sys.argv[1], "rb") as f:
        doc = tomllib.load(f)
except Exception as e:
    print("error:", type(e).__name__, e)
    sys.exit(0)
print("ok")
for key in sys.argv[2:]:
    v = doc
    for part in key.split("."):
        v = v.get(part) if isinstance(v, dict) else None
    print("-" if v is None else str(v).encode("utf-8").hex())
)PY";

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

TomlRead readToml(const std::string& path, const std::vector<std::string>& keys) {
  ProcSpec job;
  job.path = "/usr/bin/python3";
  job.args = {"-c", kReader, path};
  job.args.insert(job.args.end(), keys.begin(), keys.end());
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(30));
  RunResult r = runCapture(ctx, job, std::chrono::seconds(1), Streams::Apart);
  cancel();
  TomlRead out;
  if (r.err) {
    out.error = "python3: " + r.err.text() + " " + r.errOutput;
    return out;
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.output.size();) {
    size_t nl = r.output.find('\n', at);
    if (nl == std::string::npos) nl = r.output.size();
    lines.push_back(r.output.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.empty() || lines[0] != "ok") {
    out.error = lines.empty() ? "no answer from python3" : lines[0];
    return out;
  }
  for (size_t i = 1; i < lines.size(); ++i)
    out.values.push_back(lines[i] == "-" ? std::nullopt : std::optional<std::string>(fromHex(lines[i])));
  return out;
}

}  // namespace pravel::test
