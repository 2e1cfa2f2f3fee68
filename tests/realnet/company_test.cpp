// The program in a company network, over real parts: squid (with Basic
// authentication, with its default CONNECT rule, inspecting TLS), the Console
// and the release host over TLS on addresses that only squid may reach, the
// company's root in the system store, GNOME's settings and its PAC runner.
// The twin runs in text mode with the macOS profile and the stand-in RustDesk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>

#include "app/catalogue.h"
#include "base/fs.h"
#include "engine/fake_net.h"
#include "engine/rustdesk_files.h"
#include "realnet/lab.h"
#include "runstate/breadcrumb.h"
#include "runstate/statedir.h"
#include "support/dialogue.h"
#include "support/fake_console.h"
#include "support/paths.h"
#include "support/tempdir.h"
#include "support/toml_read.h"
#include "support/twin.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeConsole;
using test::kFormAnswers;
using test::kLivePrefix;
using test::kProxyAddr;
using test::kProxyPassword;
using test::kProxyUser;
using test::kWatchLine;
using test::present;
using test::Dante;
using test::Squid;
using test::SquidOptions;
using test::Twin;

const std::string kRustDeskID = "987654321";
const std::string kConsoleURL = std::string("https://") + test::kConsoleName + ":443";

std::string text(const char* code) { return std::string(message(code)); }

class Company : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::labUnavailable().empty())
      GTEST_SKIP() << "SKIPPED, NOT PASSED: the company network cannot be built here: " << test::labUnavailable();
    ASSERT_EQ(::chmod(t.path().c_str(), 0711), 0);  // squid's own user reaches its directory
    for (const auto& d : {home, cache, tmp, t.sub("servers"), t.sub("company")}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    cert = test::makeSelfSignedCert(t.sub("servers"), {test::kConsoleName, "github.com"}, {test::kIntranetAddr});
    console = std::make_unique<FakeConsole>(test::kConsoleAddr, 443, cert.certFile, cert.keyFile);
    FakeConsole::Session s;
    s.pollEvery = 0.1;
    console->setSession(s);
    releases = std::make_unique<test::LocalServer>(cert);
    releases->http().Get("/rustdesk.dmg", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(image, "application/octet-stream");
    });
    releases->start(test::kReleaseAddr, 443);
    // RustDesk's rendezvous and relay ports: squid's CONNECT needs someone there.
    for (int port : {21116, 21117}) {
      relays.push_back(std::make_unique<test::LocalServer>());
      relays.back()->start(test::kRelayAddr, port);
    }
  }

  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_TRUE(eventually([&] { return test::reapersOf("HOME=" + home).empty(); })) << "the reaper did not end";
    test::expectStandinsGone(test::rustdeskPids(rustdeskLog));
    EXPECT_FALSE(present(joinPath(root, kBreadcrumbFile)));
    EXPECT_EQ(test::runDirIn(root), "");
    EXPECT_EQ(test::stopProcessesWith("HOME=" + home), 0) << "processes of the case outlived it";
  }

  void startSquid(const SquidOptions& o) {
    squid = std::make_unique<Squid>(t.sub("squid"), o);
    ASSERT_TRUE(squid->ready());
  }
  void installRoots(const std::vector<std::string>& roots) {
    installed = std::make_unique<test::InstalledRoots>(t.sub("bundle"), roots);
  }

  std::vector<std::string> env(const std::string& consoleURL, const std::vector<std::string>& more) const {
    std::vector<std::string> e = {
        "PRAVEL_TWIN_PLATFORM=darwin/amd64",
        "PRAVEL_TWIN_TOOLS=" + test::sourceDir() + "/tests/standins/tools",
        // Real parts answer as slowly as a loaded machine makes them: timings
        // shrunk less than elsewhere.
        "PRAVEL_TWIN_TIME_SCALE=0.5",
        // The release host as the product names it: the system store decides trust.
        "PRAVEL_TWIN_ARTIFACT=https://github.com/rustdesk.dmg " + test::sha256Hex(image),
        "STANDIN_RUSTDESK_LOG=" + rustdeskLog,
    };
    e.insert(e.end(), more.begin(), more.end());
    return test::twinEnv(home, cache, tmp, consoleURL, e);
  }

  // GNOME's proxy settings in a keyfile the twin reads with no bus.
  std::vector<std::string> gnome(const std::string& settings) const {
    test::writeTestFile(t.sub("config/glib-2.0/settings/keyfile"), settings, 0600);
    return {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + t.sub("config"), "XDG_CURRENT_DESKTOP=GNOME"};
  }

  void technicianStarts() {
    console->setStatuses(
        {FakeConsole::pending(), FakeConsole::activeWith(test::kRelayName, FakeConsole::kKey, FakeConsole::kPassword)});
  }

  std::string rustdeskOptions() const {
    return test::readTestFile(test::runDirIn(root) + "/home/Library/Preferences/com.carriez.RustDesk/" + kOptionsFile);
  }

  // The whole session: filed, taken, live, closed by the technician, "stopped";
  // RustDesk's options file as it was while live.
  std::string wholeSession(Twin& twin) {
    technicianStarts();
    twin.say(kFormAnswers);
    EXPECT_TRUE(console->waitReport("started", 60s)) << twin.output() << console->transcript() << squidLogs();
    EXPECT_TRUE(twin.waitOutput(kLivePrefix)) << twin.output();
    std::string options = test::runDirIn(root).empty() ? "" : rustdeskOptions();
    console->setStatuses({FakeConsole::closed()});
    EXPECT_TRUE(console->waitReport("stopped", 30s)) << console->transcript() << twin.output();
    twin.closeInput();
    EXPECT_EQ(twin.exitCode(), 0) << twin.output();
    return options;
  }

  std::string squidLogs() const { return squid ? "\nsquid:\n" + squid->accessLog() + squid->cacheLog() : ""; }

  // The [socks] table RustDesk is given, as written.
  static std::string socksTable(const std::string& options) {
    auto at = options.find("[socks]");
    return at == std::string::npos ? "" : options.substr(at);
  }

  test::TempDir t;
  std::string home = t.sub("home");
  std::string cache = t.sub("cache");
  std::string tmp = t.sub("tmp");
  std::string root = t.sub("cache/" + std::string(kStateDirName));
  std::string rustdeskLog = t.sub("rustdesk.log");
  std::string image = test::standinImage("ID=" + kRustDeskID + "\n");
  test::TestCert cert;
  std::unique_ptr<FakeConsole> console;
  std::unique_ptr<test::LocalServer> releases;
  std::vector<std::unique_ptr<test::LocalServer>> relays;
  std::unique_ptr<Squid> squid;
  std::unique_ptr<test::InstalledRoots> installed;
};

// The password holds a quote: a TOML basic string, not a literal one.
const std::string kSocksWithUser = std::string("[socks]\nproxy = 'http://") + kProxyAddr + ":3128'\nusername = '" +
                                   kProxyUser + "'\npassword = \"" + kProxyPassword + "\"\n";

// The proxy from a variable, with its credentials: the Console, the
// download and RustDesk's two ports all go through squid as the user, and
// RustDesk is given the same proxy.
class CompanyVariable : public Company, public ::testing::WithParamInterface<const char*> {};

TEST_P(CompanyVariable, WithCredentialsCarriesAWholeSession) {
  startSquid({});
  installRoots({cert.certFile});
  Twin twin(env(kConsoleURL, {std::string(GetParam()) + "=" + Squid::url(true)}));
  std::string options = wholeSession(twin);
  EXPECT_EQ(socksTable(options), kSocksWithUser) << options;
  std::string log = squid->accessLog();
  for (std::string target : {std::string(test::kConsoleName) + ":443", std::string("github.com:443"),
                             std::string(test::kRelayName) + ":21116", std::string(test::kRelayName) + ":21117"})
    EXPECT_NE(log.find("CONNECT " + target + " " + kProxyUser + " HIER_DIRECT"), std::string::npos)
        << target << " did not go through squid as " << kProxyUser << ":\n" << log;
  EXPECT_EQ(twin.output().find(kProxyPassword), std::string::npos) << "the proxy password reached the terminal";
}

INSTANTIATE_TEST_SUITE_P(Names, CompanyVariable, ::testing::Values("HTTPS_PROXY", "https_proxy", "ALL_PROXY"));

// A proxy that refuses the credentials ends the request with its own text,
// never the connection's.
TEST_F(Company, RefusedCredentialsEndTheRequestWithTheProxysText) {
  startSquid({});
  installRoots({cert.certFile});
  struct Case {
    const char* name;
    std::string proxy;
  };
  for (const Case& c : {Case{"no credentials", Squid::url(false)}, Case{"a wrong password", Squid::url(true, "wrong")}}) {
    Twin twin(env(kConsoleURL, {"HTTPS_PROXY=" + c.proxy}));
    twin.say(kFormAnswers);
    EXPECT_TRUE(twin.waitOutput(text("proxy_auth"), 30s)) << c.name << ":\n" << twin.output() << squidLogs();
    EXPECT_EQ(twin.output().find(text("network")), std::string::npos) << c.name << ":\n" << twin.output();
    EXPECT_EQ(console->creates(), 0) << c.name;
    twin.closeInput();
    EXPECT_EQ(twin.exitCode(), 0) << c.name << ":\n" << twin.output();
    EXPECT_EQ(twin.output().find("wrong"), std::string::npos) << c.name << ": the password reached the terminal";
  }
  EXPECT_NE(squid->accessLog().find("TCP_DENIED/407"), std::string::npos) << squidLogs();
}

// Squid's default rule (CONNECT to 443 only) lets the Console and the download
// through and refuses RustDesk's ports: the session fails with the proxy's
// own text before RustDesk starts, and the Console learns why.
TEST_F(Company, RelayPortsRefusedByTheProxy) {
  SquidOptions o;
  o.relayPorts = false;
  startSquid(o);
  installRoots({cert.certFile});
  technicianStarts();
  Twin twin(env(kConsoleURL, {"HTTPS_PROXY=" + Squid::url(true)}));
  twin.say(kFormAnswers);
  ASSERT_TRUE(console->waitReport("failed", 60s)) << twin.output() << console->transcript() << squidLogs();
  EXPECT_TRUE(twin.waitOutput(text("proxy_relay_refused"))) << twin.output();
  auto reports = console->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().detail, "proxy_relay_refused");
  EXPECT_TRUE(test::rustdeskPids(rustdeskLog, "--server").empty()) << "RustDesk was started";
  EXPECT_NE(squid->accessLog().find("TCP_DENIED/403 "), std::string::npos) << squidLogs();
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
}

// No variable, GNOME's manual settings with the proxy's name and password: a
// whole session through squid, RustDesk given the same proxy.
TEST_F(Company, GnomeManualSettingsCarryAWholeSession) {
  startSquid({});
  installRoots({cert.certFile});
  Twin twin(env(kConsoleURL, gnome(std::string("[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='") +
                                   kProxyAddr + "'\nport=3128\nuse-authentication=true\nauthentication-user='" +
                                   kProxyUser + "'\nauthentication-password=\"" + kProxyPassword + "\"\n")));
  std::string options = wholeSession(twin);
  EXPECT_EQ(socksTable(options), kSocksWithUser) << options;
  std::string log = squid->accessLog();
  for (std::string target : {std::string(test::kConsoleName) + ":443", std::string("github.com:443")})
    EXPECT_NE(log.find("CONNECT " + target + " " + kProxyUser + " HIER_DIRECT"), std::string::npos)
        << target << " did not go through squid:\n" << log;
}

// NO_PROXY names the intranet Console: it is reached directly (and RustDesk
// is given no proxy), while the download still goes through squid.
TEST_F(Company, NoProxyExemptsTheIntranetConsole) {
  startSquid({});
  installRoots({cert.certFile});
  auto intranet = std::make_unique<FakeConsole>(test::kIntranetAddr, 443, cert.certFile, cert.keyFile);
  FakeConsole::Session s;
  s.pollEvery = 0.1;
  intranet->setSession(s);
  console.swap(intranet);
  Twin twin(env(std::string("https://") + test::kIntranetAddr + ":443",
                {"HTTPS_PROXY=" + Squid::url(true), std::string("NO_PROXY=") + test::kIntranetAddr}));
  std::string options = wholeSession(twin);
  EXPECT_EQ(socksTable(options), "") << options;
  std::string log = squid->accessLog();
  EXPECT_NE(log.find("CONNECT github.com:443 " + std::string(kProxyUser)), std::string::npos) << log;
  EXPECT_EQ(log.find(test::kIntranetAddr), std::string::npos) << log;
}

// GNOME's automatic mode: the PAC file, served here, is run by GLib's PAC
// runner on the session bus of dbus-run-session; the session goes through the
// proxy it names (a squid that asks for no credentials: a PAC file names none).
TEST_F(Company, GnomePacFileCarriesAWholeSession) {
  SquidOptions o;
  o.basicAuth = false;
  startSquid(o);
  installRoots({cert.certFile});
  test::LocalServer pac;
  pac.http().Get("/proxy.pac", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(std::string("function FindProxyForURL(url, host) {\n"
                              "  if (isPlainHostName(host) || host == \"localhost\") return \"DIRECT\";\n"
                              "  return \"PROXY ") +
                      kProxyAddr + ":3128; DIRECT\";\n}\n",
                  "application/x-ns-proxy-autoconfig");
  });
  pac.start();
  std::vector<std::string> settings =
      gnome("[system/proxy]\nmode='auto'\nautoconfig-url='" + pac.url() + "/proxy.pac'\n");
  Twin twin(env(kConsoleURL, settings), {"--", test::buildDir() + "/pravel-twin", "-cli"}, true,
            "/usr/bin/dbus-run-session");
  std::string options = wholeSession(twin);
  EXPECT_EQ(socksTable(options), std::string("[socks]\nproxy = 'http://") + kProxyAddr + ":3128'\n") << options;
  std::string log = squid->accessLog();
  for (std::string target : {std::string(test::kConsoleName) + ":443", std::string("github.com:443")})
    EXPECT_NE(log.find("CONNECT " + target + " - HIER_DIRECT"), std::string::npos)
        << target << " did not go through squid:\n" << log;
}

// A squid that inspects TLS with the company's own root: without that root in
// the system store the request ends as not trusted (not "network"); with it
// installed the request is filed.
TEST_F(Company, TlsInspectingProxyNeedsTheCompanysRoot) {
  test::TestCert companyRoot = test::makeSelfSignedCert(t.sub("company"), {"proxy.realnet.test"}, {});
  SquidOptions o;
  o.bump = true;
  o.bumpCert = companyRoot.certFile;
  o.bumpKey = companyRoot.keyFile;
  o.originCA = cert.certFile;
  startSquid(o);
  for (bool rootInstalled : {false, true}) {
    SCOPED_TRACE(rootInstalled ? "the company's root installed" : "the company's root not installed");
    installed.reset();
    installRoots(rootInstalled ? std::vector<std::string>{cert.certFile, companyRoot.certFile}
                               : std::vector<std::string>{cert.certFile});
    Twin twin(env(kConsoleURL, {"HTTPS_PROXY=" + Squid::url(true)}));
    twin.say(kFormAnswers);
    if (rootInstalled) {
      EXPECT_TRUE(twin.waitOutput(kWatchLine, 30s)) << twin.output() << squidLogs();
      EXPECT_EQ(console->creates(), 1);
      twin.say("q\n");
    } else {
      EXPECT_TRUE(twin.waitOutput(text("tls_untrusted"), 30s)) << twin.output() << squidLogs();
      EXPECT_EQ(twin.output().find(text("network")), std::string::npos) << twin.output();
      EXPECT_EQ(console->creates(), 0);
      twin.closeInput();
    }
    EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  }
  EXPECT_NE(squid->accessLog().find("CONNECT " + std::string(test::kConsoleName) + ":443"), std::string::npos)
      << squidLogs();
}

// A SOCKS5 proxy that takes only a name and password (Dante): a whole
// session through it, the relay check offering the credentials at once, and
// RustDesk given the same proxy with them, in a file a TOML parser reads back
// as written. A wrong password ends the request with the proxy's text.
TEST_F(Company, SocksProxyWithPasswordCarriesAWholeSession) {
  installRoots({cert.certFile});
  Dante dante(t.sub("dante"));
  ASSERT_TRUE(dante.ready());
  {
    Twin twin(env(kConsoleURL, {"ALL_PROXY=" + Dante::url(false, "wrong")}));
    twin.say(kFormAnswers);
    EXPECT_TRUE(twin.waitOutput(text("proxy_auth"), 30s)) << twin.output() << dante.log();
    EXPECT_EQ(console->creates(), 0);
    twin.closeInput();
    EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  }
  const std::string file = t.sub("options.toml");
  {
    Twin twin(env(kConsoleURL, {"ALL_PROXY=" + Dante::url(true)}));
    test::writeTestFile(file, wholeSession(twin), 0600);
    EXPECT_EQ(twin.output().find(kProxyPassword), std::string::npos) << "the proxy password reached the terminal";
  }
  test::TomlRead socks = test::readToml(file, {"socks.proxy", "socks.username", "socks.password"});
  ASSERT_EQ(socks.error, "") << test::readTestFile(file);
  EXPECT_EQ(socks.values, (std::vector<std::optional<std::string>>{
                              std::string("socks5://") + kProxyAddr + ":" + std::to_string(test::kSocksPort),
                              std::string(kProxyUser), std::string(kProxyPassword)}));
  // Dante passed the Console, the download and both relay ports.
  const std::string log = dante.log();
  for (std::string target : {std::string(test::kConsoleAddr) + ".443", std::string(test::kReleaseAddr) + ".443",
                             std::string(test::kRelayAddr) + ".21116", std::string(test::kRelayAddr) + ".21117"})
    EXPECT_NE(log.find(target), std::string::npos) << target << " did not go through dante:\n" << log;
}

// A proxy password that is not UTF-8 once decoded (Latin-1 "pèss"): RustDesk's
// options file could not hold it, so the request is refused with its own text
// before anything is filed, and RustDesk is never started.
TEST_F(Company, ProxyPasswordRustDeskCannotReadIsRefusedFirst) {
  startSquid({});
  installRoots({cert.certFile});
  technicianStarts();
  Twin twin(env(kConsoleURL, {"HTTPS_PROXY=http://" + std::string(kProxyUser) + ":p%E8ss@" + kProxyAddr + ":3128"}));
  twin.say(kFormAnswers);
  EXPECT_TRUE(twin.waitOutput(text("proxy_credentials"), 30s)) << twin.output();
  EXPECT_EQ(console->creates(), 0);
  EXPECT_TRUE(test::rustdeskPids(rustdeskLog, "--server").empty()) << "RustDesk was started";
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  EXPECT_EQ(twin.output().find("E8ss"), std::string::npos) << twin.output();
}

// The pids of `name` (its /proc comm) whose environment holds `entry`.
std::vector<pid_t> processesNamed(const std::string& name, const std::string& entry) {
  std::vector<pid_t> out;
  auto [names, err] = listDir("/proc");
  for (const auto& n : names) {
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    auto [comm, cerr] = readFile("/proc/" + n + "/comm");
    auto [env, eerr] = readFile("/proc/" + n + "/environ");
    if (cerr || eerr || comm != name + "\n") continue;
    if ((std::string(1, '\0') + env).find(std::string(1, '\0') + entry + std::string(1, '\0')) != std::string::npos)
      out.push_back(std::stoi(n));
  }
  return out;
}

// GNOME's PAC file, whose lookups stop answering once the session is live:
// the PAC host accepts and never answers after its first answer, and the PAC
// runner (libproxy keeps the file it fetched, so it would not ask the host
// again) is stopped, so every later lookup runs out of time, as a PAC host
// that hangs does where the file is fetched for each lookup. With the plan's
// life shrunk, each lookup then has at most half of its exchange's time, the
// last good plan carries the exchange through squid, and the session ends
// "stopped" with the final report at the Console.
TEST_F(Company, PacLookupsThatStopAnsweringCostNoReport) {
  SquidOptions o;
  o.basicAuth = false;
  startSquid(o);
  installRoots({cert.certFile});
  test::LocalServer pac;
  std::atomic<int> asked{0};
  Signal release = pac.release();
  pac.http().Get("/proxy.pac", [&](const httplib::Request&, httplib::Response& r) {
    if (asked++ > 0) release.wait(Clock::now() + 120s);  // accepts, and never answers
    r.set_content(std::string("function FindProxyForURL(url, host) {\n  return \"PROXY ") + kProxyAddr +
                      ":3128\";\n}\n",
                  "application/x-ns-proxy-autoconfig");
  });
  pac.start();
  std::vector<std::string> settings =
      gnome("[system/proxy]\nmode='auto'\nautoconfig-url='" + pac.url() + "/proxy.pac'\n");
  settings.push_back("PRAVEL_TWIN_PLAN_LIFE_MS=300");
  Twin twin(env(kConsoleURL, settings), {"--", test::buildDir() + "/pravel-twin", "-cli"}, true,
            "/usr/bin/dbus-run-session");
  technicianStarts();
  twin.say(kFormAnswers);
  ASSERT_TRUE(console->waitReport("started", 60s)) << twin.output() << console->transcript() << squidLogs();
  EXPECT_TRUE(twin.waitOutput(kLivePrefix)) << twin.output();
  std::vector<pid_t> runners = processesNamed("glib-pacrunner", "HOME=" + home);
  ASSERT_FALSE(runners.empty()) << "no PAC runner of the twin's session";
  for (pid_t p : runners) ::kill(p, SIGSTOP);
  const size_t logBefore = squid->accessLog().size();
  console->setStatuses({FakeConsole::closed()});
  EXPECT_TRUE(console->waitReport("stopped", 60s)) << console->transcript() << twin.output() << squidLogs();
  // Ended while the session's bus still runs, which collects them.
  for (pid_t p : runners) ::kill(p, SIGKILL);
  twin.closeInput();
  EXPECT_EQ(twin.exitCode(), 0) << twin.output();
  // The polls and the report after the runner stopped went through squid.
  EXPECT_NE(squid->accessLog().find("CONNECT " + std::string(test::kConsoleName) + ":443", logBefore),
            std::string::npos)
      << squidLogs();
  EXPECT_GE(asked.load(), 1);
  release.fire();
}

}  // namespace
}  // namespace pravel
