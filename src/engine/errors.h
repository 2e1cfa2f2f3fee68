// The engine's sentinels. Their texts are the message codes the controller
// shows and reports, except "sha256 mismatch" (only ever the detail of
// ErrDownloadFailed) and "stopped". ErrInvalidStart lives with the Order.
#pragma once

#include "base/error.h"
#include "engine/order.h"

namespace pravel {

// Prepare: the artifact, its download and unpacking.
inline const Error ErrUnsupportedPlatform = Error::sentinel("unsupported_platform");
inline const Error ErrDownloadFailed = Error::sentinel("download_failed");
inline const Error ErrSHA256Mismatch = Error::sentinel("sha256 mismatch");
inline const Error ErrPrepareFailed = Error::sentinel("prepare_failed");

// Start: the launch and what RustDesk must report.
inline const Error ErrRustDeskAlreadyRunning = Error::sentinel("rustdesk_already_running");
inline const Error ErrLaunchFailed = Error::sentinel("launch_failed");
inline const Error ErrRelayUnreachable = Error::sentinel("relay_unreachable");
inline const Error ErrIDUnavailable = Error::sentinel("id_unavailable");
inline const Error ErrPasswordNotSet = Error::sentinel("password_not_set");

// RustDesk's IPC directory, which the run makes and checks.
inline const Error ErrUnsafeIPCDir = Error::sentinel("unsafe_ipc_dir");
inline const Error ErrForeignIPCDir = Error::sentinel("foreign_ipc_dir");  // another user owns it

// The run's end.
inline const Error ErrRustDeskExited = Error::sentinel("rustdesk_exited");
inline const Error ErrStopped = Error::sentinel("stopped");
inline const Error ErrTeardownIncomplete = Error::sentinel("teardown_incomplete");

}  // namespace pravel
