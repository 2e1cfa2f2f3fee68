#include "session/codes.h"

#include "console/records.h"
#include "engine/errors.h"
#include "engine/order.h"
#include "net/http.h"
#include "net/loader.h"

namespace pravel {

const Error ErrInternal = Error::sentinel("internal_error");

const std::vector<Error>& codeTable() {
  // Built on first use, after every sentinel of the other modules exists.
  static const std::vector<Error> table = {
      ErrProxyAuth,           ErrUntrusted,              ErrProxyRelayRefused, ErrProxyRelayAuth,
      ErrProxyCredentials,
      ErrUnauthorized,        ErrRequestAlreadyOpen,     ErrRateLimited,    ErrQueueFull,
      ErrServer,              ErrUnsupportedPlatform,    ErrRustDeskAlreadyRunning, ErrRustDeskUnknown,
      ErrRustDeskAgentRunning, ErrNoSpace,               ErrRelayKeyMismatch,
      ErrDownloadFailed,      ErrPrepareFailed,          ErrLaunchFailed,   ErrRustDeskExited,
      ErrRelayUnreachable,    ErrIDUnavailable,          ErrPasswordNotSet, ErrInvalidStart,
      ErrTeardownIncomplete,  ErrUnsafeIPCDir,           ErrForeignIPCDir,  ErrLibcurlTooOld,
      ErrUnsafeInstall,
  };
  return table;
}

std::string code(const Error& err) {
  for (const Error& s : codeTable())
    if (err.is(s)) return s.text();
  if (err.is(ErrInternal)) return ErrInternal.text();
  return "network";
}

}  // namespace pravel
