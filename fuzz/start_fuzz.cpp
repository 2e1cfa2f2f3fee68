// The technician's start block goes into RustDesk's configuration files: an
// accepted order must never hold a byte that could break out of a TOML string.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Split the input into three fields at the first two NUL bytes.
  size_t a = in.find('\0');
  size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  std::string_view relay = in.substr(0, a);
  std::string_view key = a == std::string_view::npos ? "" : in.substr(a + 1, b - a - 1);
  std::string_view pw = b == std::string_view::npos ? "" : in.substr(b + 1);
  auto [o, err] = pravel::ParseStart(relay, key, pw);
  if (err) return 0;
  for (const auto* f : {&o.relay, &o.key, &o.password})
    for (unsigned char c : *f)
      if (c <= 0x20 || c >= 0x7f || c == '\'' || c == '"' || c == '\\') std::abort();
  if (o.relay.empty() || o.relay.size() > 253 || o.key.empty() || o.key.size() > 512 ||
      o.password.size() < 8 || o.password.size() > 128 || o.password != pw)
    std::abort();
  return 0;
}
