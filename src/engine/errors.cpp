#include "engine/errors.h"

namespace pravel {

// Prepare: the artifact, its download and unpacking.
const Error ErrUnsupportedPlatform = Error::sentinel("unsupported_platform");
const Error ErrDownloadFailed = Error::sentinel("download_failed");
const Error ErrSHA256Mismatch = Error::sentinel("sha256 mismatch");
const Error ErrPrepareFailed = Error::sentinel("prepare_failed");
const Error ErrNoSpace = Error::sentinel("no_space");

// Start: the launch and what RustDesk must report.
const Error ErrRustDeskAlreadyRunning = Error::sentinel("rustdesk_already_running");
const Error ErrRustDeskAgentRunning = Error::sentinel("rustdesk_agent_running");
const Error ErrRustDeskUnknown = Error::sentinel("rustdesk_unknown");
const Error ErrLaunchFailed = Error::sentinel("launch_failed");
const Error ErrRelayUnreachable = Error::sentinel("relay_unreachable");
const Error ErrRelayKeyMismatch = Error::sentinel("relay_key_mismatch");
const Error ErrProxyRelayRefused = Error::sentinel("proxy_relay_refused");
const Error ErrProxyRelayAuth = Error::sentinel("proxy_relay_auth");
const Error ErrProxyCredentials = Error::sentinel("proxy_credentials");
const Error ErrIDUnavailable = Error::sentinel("id_unavailable");
const Error ErrPasswordNotSet = Error::sentinel("password_not_set");

// RustDesk's IPC directory, which the run makes and checks.

// The run's end.
const Error ErrRustDeskExited = Error::sentinel("rustdesk_exited");
const Error ErrStopped = Error::sentinel("stopped");
const Error ErrTeardownIncomplete = Error::sentinel("teardown_incomplete");

}  // namespace pravel
