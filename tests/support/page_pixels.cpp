#include "support/page_pixels.h"

#include "support/x11.h"

namespace pravel::test {
namespace {

constexpr const char* kTitle = "Morvik Pravel";

int red(long c) { return static_cast<int>((c >> 16) & 0xff); }
int green(long c) { return static_cast<int>((c >> 8) & 0xff); }
int blue(long c) { return static_cast<int>(c & 0xff); }

}  // namespace

bool primaryButtonRows(int* top, int* bottom) {
  auto column = pixelsOf(kTitle, 40, 0, 1, 660);
  if (column.size() != 660) return false;
  *bottom = -1;
  *top = -1;
  for (int y = 659; y >= 0; --y) {
    long c = column[static_cast<size_t>(y)];
    bool primary = red(c) > 0x90 && green(c) < 0x50 && blue(c) < 0x50;
    if (primary && *bottom < 0) *bottom = y;
    if (!primary && *bottom >= 0) {
      *top = y + 1;
      break;
    }
  }
  return *bottom >= 0 && *top >= 0;
}

bool formReady() {
  int top = 0, bottom = 0;
  if (!primaryButtonRows(&top, &bottom)) return false;
  auto row = pixelsOf(kTitle, 120, (top + bottom) / 2 - 3, 200, 7);
  for (long c : row)
    if (red(c) > 0xd0 && green(c) > 0xd0 && blue(c) > 0xd0) return true;
  return false;
}

}  // namespace pravel::test
