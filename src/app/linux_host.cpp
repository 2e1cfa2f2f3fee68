#include "app/linux_host.h"

#include "base/fs.h"
#include "base/strings.h"

namespace pravel {

std::string prettyName(std::string_view osRelease) {
  for (const auto& raw : split(std::string(osRelease), '\n')) {
    std::string line = trimSpace(raw);
    if (!startsWith(line, "PRETTY_NAME=")) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      char q = v.front();
      std::string out;
      for (size_t i = 1; i + 1 < v.size(); ++i) {
        // Shell rules: inside double quotes a backslash escapes $ ` " \.
        if (q == '"' && v[i] == '\\' && i + 2 < v.size()) ++i;
        out += v[i];
      }
      v = out;
    }
    return trimSpace(v);
  }
  return "";
}

std::string linuxOSName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto [text, err] = readFile(path);
    if (err) continue;
    std::string name = prettyName(text);
    if (!name.empty()) return name;
  }
  return "Linux";
}

bool waylandSession(const char* sessionType, const char* waylandDisplay) {
  if (sessionType) {
    std::string t = trimSpace(sessionType);
    for (auto& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (t == "wayland") return true;
  }
  return waylandDisplay && *waylandDisplay;
}

}  // namespace pravel
