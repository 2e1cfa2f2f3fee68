// The Console's wire records and the sentinel errors its answers turn into.
// JSON forms: see records.cpp. Reading ignores unknown keys, leaves missing
// keys empty, and rejects wrong types.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "base/timings.h"

namespace pravel {

// Sentinels; their texts are the message codes the controller shows.
extern const Error ErrUnauthorized;        // "unauthorized"   (401)
extern const Error ErrRequestAlreadyOpen;  // "already_open"   (429, error "already_open")
extern const Error ErrRateLimited;         // "rate_limited"   (429 otherwise)
extern const Error ErrQueueFull;           // "queue_full"     (503)
extern const Error ErrValidation;          // "validation"     (wrapped by every ValidationError)
extern const Error ErrServer;              // "server_error"   (everything else; always with a detail)

struct Host {
  std::string hostname;
  std::string os;
  std::string arch;
  std::string appVersion;
};

struct Request {
  std::string name;
  std::string company;
  std::string contact;
  std::string problem;
  Host host;
};

struct Created {
  std::string sessionID;
  std::string token;
  std::string code;
  Dur pollEvery{0};
};

struct Start {
  std::string relay;
  std::string key;
  std::string password;  // secret: never logged, shown or stored but in RustDesk's secrets file
};

struct Status {
  std::string status;
  std::string technician;
  std::optional<WallTime> expiresAt;
  bool officeOpen = false;
  std::optional<Start> start;
  // True for every status other than "pending" and "active".
  bool terminal() const;
};

struct Report {
  std::string status;      // "started", "stopped", "cancelled", "failed"
  std::string rustdeskID;  // written only when not empty
  std::string detail;      // written only when not empty; cut to 250 bytes by encodeReport
};

// The payload of a ValidationError: field name -> messages.
struct ValidationFields {
  std::map<std::string, std::vector<std::string>> fields;
};

// Builds the error for a 422 answer from its body (any bytes). Text
// "validation", wraps ErrValidation, payload ValidationFields.
[[nodiscard]] Error validationError(std::string_view body);
// The fields of a ValidationError (nullptr when `err` is not one).
const ValidationFields* validationFields(const Error& err);

// JSON encoding of the bodies the program sends. Never fails: invalid UTF-8
// in a text is written as U+FFFD. encodeReport cuts the detail to its first
// 250 bytes, leaving out a character that the cut would split.
std::string encodeRequest(const Request& r);
std::string encodeReport(const Report& r);
// JSON decoding of answers; an error (plain text, no sentinel) when the body is
// not a JSON object of the right shape. `decodeCreated` does not check
// completeness (the client does).
[[nodiscard]] std::pair<Created, Error> decodeCreated(std::string_view body);
[[nodiscard]] std::pair<Status, Error> decodeStatus(std::string_view body);
// The "error" text of a 429 body, or "" when absent or unreadable.
std::string rateLimitError(std::string_view body);

}  // namespace pravel
