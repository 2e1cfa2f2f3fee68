// One RustDesk run as the session controller sees it: prepare, start, learn
// of its exit, stop. The engine implements it; tests give scripted fakes.
#pragma once

#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/signal.h"
#include "engine/order.h"

namespace pravel {

class EngineAPI {
 public:
  virtual ~EngineAPI() = default;
  // Fired once when the launched RustDesk ends; never fired if none was launched.
  virtual Signal Exited() = 0;
  [[nodiscard]] virtual Error Prepare(const Context& ctx) = 0;
  // The RustDesk ID (6 to 12 digits) or an error.
  [[nodiscard]] virtual std::pair<std::string, Error> Start(const Context& ctx, const Order& order) = 0;
  [[nodiscard]] virtual Error Stop() = 0;
};

}  // namespace pravel
