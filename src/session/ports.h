// The two interfaces through which the controller reaches the outside: the
// Console (`API`) and one RustDesk run (`EngineAPI`). The Console client and
// the engine implement them; tests give scripted fakes.
#pragma once

#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/signal.h"
#include "console/records.h"
#include "engine/order.h"

namespace pravel {

class API {
 public:
  virtual ~API() = default;
  [[nodiscard]] virtual std::pair<Created, Error> Create(const Context& ctx, const Request& req) = 0;
  [[nodiscard]] virtual std::pair<Status, Error> Get(const Context& ctx, const std::string& sessionID,
                                                     const std::string& token) = 0;
  [[nodiscard]] virtual Error Send(const Context& ctx, const std::string& sessionID, const std::string& token,
                                   const Report& report) = 0;
};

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
