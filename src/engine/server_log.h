// What RustDesk's own log of a run says about its rendezvous server. RustDesk
// 1.4.9 logs a key exchange the server's signature does not pass ("Signature
// mismatch in key exchange": a key of another server) and a key it cannot use
// at all ("Handshake failed: invalid public key from rendezvous server") as a
// "rendezvous mediator error: " line, and goes on retrying: the key is never
// confirmed, and only the log tells this from a server out of reach.
#pragma once

#include <string>

namespace pravel {

// Whether a file of `dir` (the server's log directory under the run's private
// home, PathSet::logs) holds a rendezvous mediator error naming either cause.
// Reads regular files only, never through a link, and at most the last
// kServerLogTail bytes of each of the first kServerLogFiles names; anything
// unreadable counts as not saying so.
bool keyRefusedInLog(const std::string& dir);

inline constexpr size_t kServerLogTail = 1 << 20;
inline constexpr size_t kServerLogFiles = 16;

}  // namespace pravel
