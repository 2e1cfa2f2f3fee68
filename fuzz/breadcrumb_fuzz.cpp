// The breadcrumb reader gets whatever an earlier process (or anyone able to
// write the state directory) left in session.json. Whatever it accepts must
// encode and read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runstate/breadcrumb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [b, err] = pravel::decodeBreadcrumb(in);
  if (err) return 0;
  std::string once = pravel::encodeBreadcrumb(b);
  auto [again, err2] = pravel::decodeBreadcrumb(once);
  if (err2 || pravel::encodeBreadcrumb(again) != once) std::abort();
  return 0;
}
