#include "engine/errors.h"

namespace pravel {

const Error ErrSHA256Mismatch = Error::sentinel("sha256 mismatch");
const Error ErrUnsupportedPlatform = Error::sentinel("unsupported_platform");
const Error ErrRustDeskAlreadyRunning = Error::sentinel("rustdesk_already_running");
const Error ErrDownloadFailed = Error::sentinel("download_failed");
const Error ErrPrepareFailed = Error::sentinel("prepare_failed");
const Error ErrLaunchFailed = Error::sentinel("launch_failed");
const Error ErrRustDeskExited = Error::sentinel("rustdesk_exited");
const Error ErrRelayUnreachable = Error::sentinel("relay_unreachable");
const Error ErrIDUnavailable = Error::sentinel("id_unavailable");
const Error ErrPasswordNotSet = Error::sentinel("password_not_set");
const Error ErrStopped = Error::sentinel("stopped");
const Error ErrTeardownIncomplete = Error::sentinel("teardown_incomplete");
const Error ErrUnsafeIPCDir = Error::sentinel("unsafe_ipc_dir");
const Error ErrForeignIPCDir = Error::sentinel("foreign_ipc_dir");

}  // namespace pravel
