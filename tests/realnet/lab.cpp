#include "realnet/lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "support/tempdir.h"
#include "support/twin.h"

extern char** environ;

namespace pravel::test {
namespace {

using namespace std::chrono_literals;

const char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";
const char kSquid[] = "/usr/sbin/squid";
const char kNcsa[] = "/usr/lib/squid/basic_ncsa_auth";
const char kCertgen[] = "/usr/lib/squid/security_file_certgen";
const char kIp[] = "/usr/sbin/ip";
const char kNft[] = "/usr/sbin/nft";
const char kOpenssl[] = "/usr/bin/openssl";
const char kDanted[] = "/usr/sbin/danted";

std::string& reason() {
  static std::string r = "the lab was not entered";
  return r;
}

// Runs a tool (30 s at most, then killed); "" when it ended with status 0,
// else what went wrong.
std::string tool(const std::string& exe, const std::vector<std::string>& args) {
  Finished f = runApart(exe, args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"});
  if (f.status == 0) return "";
  std::string what = exe;
  for (const auto& a : args) what += " " + a;
  return what + " ended with " + std::to_string(f.status) + ": " + f.err + f.out;
}

bool connects(const char* addr, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, addr, &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string buildNetwork() {
  for (const char* t : {kIp, kNft, kSquid, kNcsa, kCertgen, kOpenssl})
    if (::access(t, X_OK) != 0) return std::string(t) + " is missing (scripts/deps.sh installs it)";
  if (auto e = tool(kIp, {"link", "set", "lo", "up"}); !e.empty()) return e;
  for (const char* a : {kProxyAddr, kConsoleAddr, kReleaseAddr, kRelayAddr, kIntranetAddr})
    if (auto e = tool(kIp, {"addr", "add", std::string(a) + "/32", "dev", "lo"}); !e.empty()) return e;
  // Rejected at once (not dropped), so that a connection that bypasses the
  // proxy fails fast and plainly.
  const std::string rules = std::string("table inet realnet {\n chain out {\n") +
                            "  type filter hook output priority 0; policy accept;\n" + "  ip daddr { " +
                            kConsoleAddr + ", " + kReleaseAddr + ", " + kRelayAddr + " } ip saddr != " + kProxyAddr +
                            " meta l4proto tcp reject with icmpx type admin-prohibited\n }\n}\n";
  char path[] = "/tmp/realnet-nft-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return std::string("mkstemp: ") + std::strerror(errno);
  bool written = ::write(fd, rules.data(), rules.size()) == static_cast<ssize_t>(rules.size());
  ::close(fd);
  std::string e = written ? tool(kNft, {"-f", path}) : "cannot write the nftables rules";
  ::unlink(path);
  return e;
}

}  // namespace

void enterLab() {
  if (::geteuid() != 0) {
    reason() = "not root: a private network namespace, nftables and a bind mount need root";
    return;
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    reason() = std::string("unshare(CLONE_NEWNET | CLONE_NEWNS) refused: ") + std::strerror(errno);
    return;
  }
  // Nothing mounted here may reach the machine's own namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    reason() = std::string("cannot make the mounts private: ") + std::strerror(errno);
    return;
  }
  reason() = buildNetwork();
}

const std::string& labUnavailable() { return reason(); }

int stopProcessesWith(const std::string& entry) {
  const std::string wanted = std::string(1, '\0') + entry + std::string(1, '\0');
  int stopped = 0;
  auto [names, err] = listDir("/proc");
  for (const auto& n : names) {
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(n);
    if (pid == ::getpid() || !running(pid)) continue;
    auto [env, eerr] = readFile("/proc/" + n + "/environ");
    if (eerr || (std::string(1, '\0') + env).find(wanted) == std::string::npos) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, WNOHANG);
    ++stopped;
  }
  return stopped;
}

InstalledRoots::InstalledRoots(const std::string& dir, const std::vector<std::string>& roots) {
  std::string bundle = readTestFile(kBundle);
  for (const auto& r : roots) bundle += "\n" + readTestFile(r);
  std::string copy = joinPath(dir, "ca-certificates.crt");
  writeTestFile(copy, bundle, 0644);
  mounted_ = ::mount(copy.c_str(), kBundle, nullptr, MS_BIND, nullptr) == 0;
  EXPECT_TRUE(mounted_) << "bind mount over " << kBundle << ": " << std::strerror(errno);
}

InstalledRoots::~InstalledRoots() {
  if (mounted_) {
    EXPECT_EQ(::umount2(kBundle, MNT_DETACH), 0) << std::strerror(errno);
  }
}

namespace {

// "scheme://[user:password@]proxy:port", the password percent-encoded.
std::string proxyURL(const char* scheme, int port, bool withUser, const std::string& password) {
  std::string encoded;
  for (unsigned char c : password) {
    static const char hex[] = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  std::string auth = withUser ? std::string(kProxyUser) + ":" + encoded + "@" : "";
  return std::string(scheme) + "://" + auth + kProxyAddr + ":" + std::to_string(port);
}

// A process the lab starts, its standard streams to `out`; -1 when it cannot.
pid_t spawnDaemon(const std::vector<std::string>& argv, const std::string& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << argv[0] << ": " << std::strerror(rc);
  return rc == 0 ? pid : -1;
}

void stopDaemon(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (reap(pid, 10s) == -1) {
    ::kill(pid, SIGKILL);
    reap(pid, 10s);
  }
}

}  // namespace

std::string Squid::url(bool withUser, const std::string& password) {
  return proxyURL("http", kProxyPort, withUser, password);
}

std::string Dante::url(bool withUser, const std::string& password) {
  return proxyURL("socks5h", kSocksPort, withUser, password);
}

Dante::Dante(const std::string& dir) : dir_(dir) { start(); }

void Dante::start() {
  const std::string& dir = dir_;
  ASSERT_EQ(::access(kDanted, X_OK), 0) << kDanted << " is missing (scripts/deps.sh installs it)";
  ASSERT_FALSE(mkdirAll(dir, 0755));
  // The proxy's user, known to this namespace alone.
  Finished hash = runApart(kOpenssl, {"passwd", "-6", "-salt", "realnetlab", kProxyPassword}, {"LANG=C.UTF-8"});
  ASSERT_EQ(hash.status, 0) << hash.err;
  const std::string crypted = hash.out.substr(0, hash.out.find('\n'));
  const std::string user(kProxyUser);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/etc/passwd", readTestFile("/etc/passwd") + user + ":x:47001:47001::/nonexistent:/usr/sbin/nologin\n"},
      {"/etc/shadow", readTestFile("/etc/shadow") + user + ":" + crypted + ":19000:0:99999:7:::\n"},
      {"/etc/hosts", std::string("127.0.0.1 localhost\n") + kConsoleAddr + " " + kConsoleName + "\n" + kReleaseAddr +
                         " github.com\n" + kRelayAddr + " " + kRelayName + "\n"},
  };
  for (const auto& [path, text] : files) {
    const std::string copy = dir + "/" + path.substr(path.rfind('/') + 1);
    writeTestFile(copy, text, path == "/etc/shadow" ? 0640 : 0644);
    ASSERT_EQ(::mount(copy.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0)
        << "bind mount over " << path << ": " << std::strerror(errno);
    mounted_.push_back(path);
  }
  const std::string conf = "logoutput: " + dir + "/danted.log\n" + "internal: " + kProxyAddr +
                           " port = " + std::to_string(kSocksPort) + "\nexternal: " + kProxyAddr +
                           "\nclientmethod: none\nsocksmethod: username\n"
                           "user.privileged: root\nuser.unprivileged: nobody\n"
                           "client pass {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n log: error\n}\n"
                           "socks pass {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n command: connect\n"
                           " log: connect error\n}\n";
  writeTestFile(dir + "/danted.conf", conf, 0644);
  pid_ = spawnDaemon({kDanted, "-f", dir + "/danted.conf", "-p", dir + "/danted.pid"}, dir + "/danted.out");
  ASSERT_GT(pid_, 0);
  ready_ = eventually([&] { return connects(kProxyAddr, kSocksPort) || !running(pid_); }, 20s, 20ms) &&
           running(pid_);
  ASSERT_TRUE(ready_) << "danted did not answer:\n" << readTestFile(dir + "/danted.out") << log();
}

Dante::~Dante() {
  stopDaemon(pid_);
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
    EXPECT_EQ(::umount2(it->c_str(), MNT_DETACH), 0) << *it << ": " << std::strerror(errno);
}

std::string Dante::log() const { return present(dir_ + "/danted.log") ? readTestFile(dir_ + "/danted.log") : ""; }

Squid::Squid(const std::string& dir, const SquidOptions& o) : dir_(dir) { start(o); }

void Squid::start(const SquidOptions& o) {
  const std::string& dir = dir_;
  ASSERT_FALSE(mkdirAll(dir, 0755));
  const struct passwd* pw = ::getpwnam("proxy");
  ASSERT_NE(pw, nullptr) << "squid's user \"proxy\" is missing";
  const std::string hosts = std::string(kConsoleAddr) + " " + kConsoleName + "\n" + kReleaseAddr + " github.com\n" +
                            kRelayAddr + " " + kRelayName + "\n";
  writeTestFile(dir + "/hosts", hosts, 0644);
  std::string conf = "pid_filename " + dir + "/squid.pid\n" + "access_log stdio:" + dir + "/access.log\n" +
                     "cache_log " + dir + "/cache.log\n" + "cache_store_log none\ncache deny all\ncache_mem 4 MB\n" +
                     "coredump_dir " + dir + "\nnetdb_filename none\nshutdown_lifetime 0 seconds\n" +
                     "cache_effective_user proxy\nhosts_file " + dir + "/hosts\n" +
                     // No resolver exists in the namespace: every name is in the hosts file.
                     "dns_nameservers 127.0.0.1\n" + "tcp_outgoing_address " + kProxyAddr + "\n" +
                     "acl SSL_ports port 443\nacl CONNECT method CONNECT\n";
  if (o.bump) {
    std::string db = dir + "/ssldb";
    ASSERT_EQ(tool(kCertgen, {"-c", "-s", db, "-M", "4MB"}), "");
    conf += "http_port " + std::string(kProxyAddr) + ":" + std::to_string(kProxyPort) +
            " ssl-bump tls-cert=" + o.bumpCert + " tls-key=" + o.bumpKey +
            " generate-host-certificates=on dynamic_cert_mem_cache_size=4MB\n" + "sslcrtd_program " + kCertgen +
            " -s " + db + " -M 4MB\nsslcrtd_children 2 startup=1 idle=1\n" +
            "acl step1 at_step SslBump1\nssl_bump peek step1\nssl_bump bump all\n" +
            "tls_outgoing_options cafile=" + o.originCA + "\n";
  } else {
    conf += "http_port " + std::string(kProxyAddr) + ":" + std::to_string(kProxyPort) + "\n";
  }
  if (o.relayPorts) {
    conf += "acl relay_ports port 21116 21117\nhttp_access deny CONNECT !SSL_ports !relay_ports\n";
  } else {
    conf += "http_access deny CONNECT !SSL_ports\n";
  }
  if (o.basicAuth) {
    Finished hash = runApart(kOpenssl, {"passwd", "-1", kProxyPassword}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(hash.status, 0) << hash.err;
    writeTestFile(dir + "/passwd", std::string(kProxyUser) + ":" + hash.out, 0644);
    conf += "auth_param basic program " + std::string(kNcsa) + " " + dir + "/passwd\n" +
            "auth_param basic children 2\nauth_param basic realm realnet\n" +
            "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
  } else {
    conf += "http_access allow all\n";
  }
  conf += "http_access deny all\n";
  writeTestFile(dir + "/squid.conf", conf, 0644);
  ASSERT_EQ(tool("/usr/bin/chown", {"-R", std::to_string(pw->pw_uid) + ":" + std::to_string(pw->pw_gid), dir}), "");

  std::string out = dir + "/squid.out";
  pid_ = spawnDaemon({kSquid, "-N", "-f", dir + "/squid.conf"}, out);
  ASSERT_GT(pid_, 0);
  ready_ = eventually([&] { return connects(kProxyAddr, kProxyPort) || !running(pid_); }, 20s, 20ms) &&
           running(pid_);
  ASSERT_TRUE(ready_) << "squid did not answer:\n" << readTestFile(out) << cacheLog();
}

Squid::~Squid() { stopDaemon(pid_); }

std::string Squid::accessLog() const { return present(dir_ + "/access.log") ? readTestFile(dir_ + "/access.log") : ""; }
std::string Squid::cacheLog() const { return present(dir_ + "/cache.log") ? readTestFile(dir_ + "/cache.log") : ""; }

}  // namespace pravel::test
