// The operating system's source of cryptographically secure random bytes.
#pragma once

#include <stddef.h>

#include "base/error.h"

namespace pravel {

// Fills `n` bytes from the system's source (getentropy), or fails; nothing
// else in the program draws random bytes.
[[nodiscard]] Error osEntropy(unsigned char* buf, size_t n);

}  // namespace pravel
