#include "engine/patterns.h"

namespace pravel {

const RE2& idPattern() {
  static const RE2 re("(?m)^([0-9]{6,12})$");
  return re;
}

const RE2& passwordPattern() {
  static const RE2 re("(?m)^password = '[^']+'");
  return re;
}

const RE2& keyConfirmedPattern() {
  static const RE2 re("(?m)^key_confirmed = true");
  return re;
}

}  // namespace pravel
