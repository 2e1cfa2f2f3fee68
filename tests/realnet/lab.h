// A small company network of the test's own, for the suite over real parts.
//
// The test process enters a private network and mount namespace before any
// test runs (`enterLab`, from main): inside it the loopback device carries
// addresses that exist nowhere else, nftables rejects every connection to
// the "outside" ones that does not come from the proxy's address, and the
// system's CA bundle can be replaced by a bind mount that no other process
// sees. Where that cannot be done (not root, namespaces refused, a tool
// missing) `labUnavailable` says why, and every case skips with it.
//
//   outside (reachable only through squid)   kConsoleAddr  console.realnet.test
//                                            kReleaseAddr  github.com
//                                            kRelayAddr    relay.realnet.test
//   inside (reachable directly)              kIntranetAddr the intranet Console
//   the proxy                                kProxyAddr:3128
//
// The names resolve only in squid's own hosts file: the client never looks
// them up when it goes through the proxy.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pravel::test {

inline constexpr const char* kProxyAddr = "10.77.0.9";
inline constexpr int kProxyPort = 3128;
inline constexpr const char* kConsoleAddr = "10.77.0.2";
inline constexpr const char* kReleaseAddr = "10.77.0.3";
inline constexpr const char* kRelayAddr = "10.77.0.4";
inline constexpr const char* kIntranetAddr = "10.77.1.2";
inline constexpr const char* kConsoleName = "console.realnet.test";
inline constexpr const char* kRelayName = "relay.realnet.test";

// Enters the namespaces and builds the network; once, from main, while the
// process has a single thread.
void enterLab();
// Why the lab is not there; "" when it is.
const std::string& labUnavailable();

// Kills (SIGKILL) every process but this one whose environment holds the
// entry `entry` (such as the twin's "HOME=..."), and collects those that are
// its children: what a failed case leaves behind (a twin whose
// dbus-run-session was killed) does not outlive it. Returns how many.
int stopProcessesWith(const std::string& entry);

// The system's CA bundle with `roots` (PEM files) added, bind-mounted over
// the bundle for this process and its children until destruction.
class InstalledRoots {
 public:
  InstalledRoots(const std::string& dir, const std::vector<std::string>& roots);
  ~InstalledRoots();
  InstalledRoots(const InstalledRoots&) = delete;
  InstalledRoots& operator=(const InstalledRoots&) = delete;

 private:
  bool mounted_ = false;
};

struct SquidOptions {
  // Basic authentication against a password file made here: user `user`,
  // password `password`.
  bool basicAuth = true;
  // CONNECT also to RustDesk's ports 21116 and 21117 (squid's default: 443 only).
  bool relayPorts = true;
  // TLS inspection with `bumpCert`/`bumpKey` as the company's root; squid
  // itself trusts `originCA` for the servers it reaches.
  bool bump = false;
  std::string bumpCert, bumpKey, originCA;
};
inline constexpr const char* kProxyUser = "ann";
// With the characters a URL must escape and one a TOML literal string cannot hold.
inline constexpr const char* kProxyPassword = "s3cret:P@ss'%";

// Squid on kProxyAddr:kProxyPort with its configuration, pid, cache and
// access logs in `dir`; started by the constructor (failing the test when it
// does not answer within 20 s), always stopped by the destructor (SIGTERM,
// then SIGKILL after 10 s).
class Squid {
 public:
  Squid(const std::string& dir, const SquidOptions& o);
  ~Squid();
  Squid(const Squid&) = delete;
  Squid& operator=(const Squid&) = delete;

  bool ready() const { return ready_; }
  // "http://10.77.0.9:3128", with the credentials (percent-encoded) when `withUser`.
  static std::string url(bool withUser, const std::string& password = kProxyPassword);
  // The access log so far (one line per exchange, CONNECTs with their user).
  std::string accessLog() const;
  // Squid's own log, for failure messages.
  std::string cacheLog() const;

 private:
  void start(const SquidOptions& o);

  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

inline constexpr int kSocksPort = 1080;

// Dante (Debian's dante-server) on kProxyAddr:kSocksPort: a SOCKS5 proxy that
// takes only the name and password method, for user kProxyUser with password
// kProxyPassword (added, for this process's mount namespace only, to the
// system's user and password files it checks them against), leaving from
// kProxyAddr like squid. The outside names resolve for it through a hosts
// file bind-mounted over /etc/hosts, likewise private. Started by the
// constructor (failing the test when it does not answer within 20 s), always
// stopped by the destructor; its configuration and log in `dir`.
class Dante {
 public:
  explicit Dante(const std::string& dir);
  ~Dante();
  Dante(const Dante&) = delete;
  Dante& operator=(const Dante&) = delete;

  bool ready() const { return ready_; }
  // "socks5h://10.77.0.9:1080", with the credentials (percent-encoded) when `withUser`.
  static std::string url(bool withUser, const std::string& password = kProxyPassword);
  // Dante's log so far: a line for every connection it passed, with its target.
  std::string log() const;

 private:
  void start();

  std::string dir_;
  std::vector<std::string> mounted_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace pravel::test
