// The engine's sentinels. Their texts are the message codes the controller
// shows and reports, except "sha256 mismatch" (only ever the detail of
// ErrDownloadFailed) and "stopped". ErrInvalidStart lives with the Order.
#pragma once

#include "base/error.h"
#include "engine/order.h"
#include "runstate/errors.h"

namespace pravel {

// Prepare: the artifact, its download and unpacking.
extern const Error ErrUnsupportedPlatform;    // "unsupported_platform"
extern const Error ErrDownloadFailed;         // "download_failed"
extern const Error ErrSHA256Mismatch;         // "sha256 mismatch"
extern const Error ErrPrepareFailed;          // "prepare_failed"
extern const Error ErrNoSpace;                // "no_space": the disk or quota is too full to download or unpack

// Start: the launch and what RustDesk must report.
extern const Error ErrRustDeskAlreadyRunning; // "rustdesk_already_running"
// "rustdesk_agent_running": one runs, and an installed agent would start it again
extern const Error ErrRustDeskAgentRunning;
extern const Error ErrRustDeskUnknown;        // "rustdesk_unknown": whether one runs cannot be told
extern const Error ErrLaunchFailed;           // "launch_failed"
extern const Error ErrRelayUnreachable;       // "relay_unreachable"
// "relay_key_mismatch": RustDesk's log of the run says the rendezvous server
// refused the key's exchange (a key of another server, or a malformed one)
extern const Error ErrRelayKeyMismatch;
extern const Error ErrIDUnavailable;          // "id_unavailable"
extern const Error ErrPasswordNotSet;         // "password_not_set"
// The proxy the Console was reached through refuses RustDesk's way out: it
// will not CONNECT to the relay's ports (403 and the like), or it asks for a
// method other than Basic, the only one RustDesk speaks.
extern const Error ErrProxyRelayRefused;      // "proxy_relay_refused"
extern const Error ErrProxyRelayAuth;         // "proxy_relay_auth"
// The proxy's name or password is not UTF-8 once percent-decoded (a Latin-1
// "p%E8ss"): RustDesk's options file could not carry it, and RustDesk would
// fall back to its defaults for every option.
extern const Error ErrProxyCredentials;       // "proxy_credentials"

// RustDesk's IPC directory: ErrUnsafeIPCDir and ErrForeignIPCDir, in
// runstate/errors.h (included here), where the check lives.

// The run's end.
extern const Error ErrRustDeskExited;         // "rustdesk_exited"
extern const Error ErrStopped;                // "stopped"
extern const Error ErrTeardownIncomplete;     // "teardown_incomplete"

}  // namespace pravel
