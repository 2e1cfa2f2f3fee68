// RustDesk's files, the run's path set and environment, and reading RustDesk's
// output back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "engine/darwin_profile.h"
#include "engine/launch.h"
#include "engine/rustdesk_files.h"
#include "support/tempdir.h"
#include "support/toml_read.h"

namespace pravel {
namespace {

TEST(RustDeskFilesTest, OptionsFileIsExactlyEighteenLines) {
  const std::string want =
      "rendezvous_server = 'relay.example.com:21116'\n"
      "nat_type = 1\n"
      "[options]\n"
      "custom-rendezvous-server = 'relay.example.com:21116'\n"
      "relay-server = 'relay.example.com:21117'\n"
      "key = 'OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw='\n"
      "direct-server = 'N'\n"
      "enable-lan-discovery = 'N'\n"
      "approve-mode = 'password'\n"
      "verification-method = 'use-permanent-password'\n"
      "allow-remote-config-modification = 'N'\n"
      "enable-check-update = 'N'\n"
      "allow-auto-update = 'N'\n"
      "enable-tunnel = 'N'\n"
      "enable-remote-restart = 'N'\n"
      "enable-terminal = 'N'\n"
      "enable-audio = 'N'\n"
      "disable-udp = 'Y'\n";
  EXPECT_EQ(OptionsTOML("relay.example.com:21116", "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw="), want);
  EXPECT_EQ(SecretsTOML("Pw-1234!x"), "password = 'Pw-1234!x'\n");
}

// What a technician's session may reach on this computer, one switch each:
// no sound (the microphone would be opened under this program's name, which
// declares no use of it), no direct or LAN access, no tunnel, restart,
// terminal or settings change, no update, and only the one-time password.
TEST(RustDeskFilesTest, FeaturesASupportSessionDoesNotNeedStayOff) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"enable-audio", "'N'"},
      {"direct-server", "'N'"},
      {"enable-lan-discovery", "'N'"},
      {"enable-tunnel", "'N'"},
      {"enable-remote-restart", "'N'"},
      {"enable-terminal", "'N'"},
      {"allow-remote-config-modification", "'N'"},
      {"enable-check-update", "'N'"},
      {"allow-auto-update", "'N'"},
      {"approve-mode", "'password'"},
      {"verification-method", "'use-permanent-password'"},
  };
  const std::string file = OptionsTOML("relay.example.com:21116", "K");
  const std::string options = file.substr(file.find("[options]\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string prefix = "\n" + std::string(c.key) + " = ";
    size_t at = options.find(prefix);
    ASSERT_NE(at, std::string::npos) << "missing from the [options] table";
    EXPECT_EQ(options.find(prefix, at + 1), std::string::npos) << "named twice";
    size_t from = at + prefix.size();
    EXPECT_EQ(options.substr(from, options.find('\n', from) - from), c.value);
  }
}

// RustDesk takes "relay-server" as the relay server's address with its port;
// that server listens one port above the rendezvous server.
TEST(RustDeskFilesTest, RelayServerIsOnePortAboveTheRendezvousPort) {
  struct Case {
    const char* relay;
    const char* want;
  } cases[] = {
      {"relay.example.com:21116", "relay.example.com:21117"},
      {"10.0.0.5:1", "10.0.0.5:2"},
      {"[2001:db8::1]:21116", "[2001:db8::1]:21117"},
      {"relay.example.com:65534", "relay.example.com:65535"},
      // Kept as they are: RustDesk adds the relay's default port itself, or
      // the text has no port this program could move.
      {"relay.example.com", "relay.example.com"},
      {"2001:db8::1", "2001:db8::1"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"relay.example.com:65535", "relay.example.com:65535"},
      {"relay.example.com:0", "relay.example.com:0"},
      {"relay.example.com:123456", "relay.example.com:123456"},
      {"relay.example.com:http", "relay.example.com:http"},
      {"relay.example.com:", "relay.example.com:"},
      {":21116", ":21116"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relay);
    EXPECT_EQ(relayServer(c.relay), c.want);
    // The relay itself stays in the file twice, quoted, for teardown's check.
    std::string file = OptionsTOML(c.relay, "K");
    EXPECT_NE(file.find("\nrelay-server = '" + std::string(c.want) + "'\n"), std::string::npos) << file;
    EXPECT_NE(file.find("rendezvous_server = '" + std::string(c.relay) + "'\n"), std::string::npos) << file;
    EXPECT_NE(file.find("custom-rendezvous-server = '" + std::string(c.relay) + "'\n"), std::string::npos) << file;
  }
}

TEST(RustDeskFilesTest, WriteConfigMakesPrivateDirectoriesAndFiles) {
  test::TempDir tmp;
  const std::string config = tmp.sub("home/Library/Preferences/com.carriez.RustDesk");
  ASSERT_FALSE(writeConfig(config, "r.example", "K3y", "secret-pw"));
  EXPECT_EQ(test::readTestFile(joinPath(config, kOptionsFile)), OptionsTOML("r.example", "K3y"));
  EXPECT_EQ(test::readTestFile(joinPath(config, kSecretsFile)), SecretsTOML("secret-pw"));
  struct Want {
    std::string path;
    mode_t mode;
  } wants[] = {{tmp.sub("home"), 0700},
               {tmp.sub("home/Library"), 0700},
               {config, 0700},
               {joinPath(config, kOptionsFile), 0600},
               {joinPath(config, kSecretsFile), 0600}};
  for (const auto& w : wants) {
    struct stat st {};
    ASSERT_FALSE(lstatPath(w.path, &st)) << w.path;
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
  }
}

// Both files as RustDesk's loader meets them: parsed by a real TOML parser,
// every value read back as written. A value that would leave a file RustDesk
// cannot parse (it would then run with its defaults) is refused instead.
TEST(RustDeskFilesTest, EveryFileParsesAsTomlWithItsValues) {
  struct Case {
    const char* name;
    RustDeskProxy proxy;
    bool written;
  } cases[] = {
      {"no proxy", {}, true},
      {"plain credentials", {"socks5://s.corp:1080", "ann", "pw"}, true},
      {"quotes, backslash and a line feed", {"http://p:1", "dom\\ann", "it's\"\n\t"}, true},
      {"non-ASCII UTF-8", {"http://p:1", "J\xc3\xb6rg", "p\xc3\xa8ss\xf0\x9f\x98\x80"}, true},
      {"Latin-1 password", {"http://p:1", "ann", "p\xe8ss"}, false},
      {"Latin-1 name", {"http://p:1", "J\xf6rg", "pw"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const std::string config = tmp.sub("cfg");
    Error err = writeConfig(config, "r.example:21116", "K3y=", "one-time-pw", c.proxy);
    if (!c.written) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.text().find(c.proxy.password), std::string::npos) << "the password stays out of the error";
      // What RustDesk would have been given: a file its parser refuses.
      EXPECT_NE(test::readToml(joinPath(config, kOptionsFile), {}).error, "");
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    test::TomlRead options = test::readToml(
        joinPath(config, kOptionsFile),
        {"options.custom-rendezvous-server", "options.key", "options.disable-udp", "socks.proxy", "socks.username",
         "socks.password"});
    ASSERT_EQ(options.error, "");
    ASSERT_EQ(options.values.size(), 6u);
    EXPECT_EQ(options.values[0], "r.example:21116");
    EXPECT_EQ(options.values[1], "K3y=");
    EXPECT_EQ(options.values[2], "Y");
    if (c.proxy.proxy.empty()) {
      EXPECT_EQ(options.values[3], std::nullopt);
    } else {
      EXPECT_EQ(options.values[3], c.proxy.proxy);
      EXPECT_EQ(options.values[4], c.proxy.username);
      EXPECT_EQ(options.values[5], c.proxy.password);
    }
    test::TomlRead secrets = test::readToml(joinPath(config, kSecretsFile), {"password"});
    ASSERT_EQ(secrets.error, "");
    EXPECT_EQ(secrets.values, (std::vector<std::optional<std::string>>{"one-time-pw"}));
  }
}

TEST(RustDeskFilesTest, FailedOptionsWriteLeavesNoSecretsFile) {
  test::TempDir tmp;
  const std::string config = tmp.sub("cfg");
  // A directory where the options file should go makes its write fail.
  ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(joinPath(config, kOptionsFile).c_str(), 0700), 0);
  EXPECT_TRUE(writeConfig(config, "r", "k", "password1"));
  struct stat st {};
  EXPECT_TRUE(lstatPath(joinPath(config, kSecretsFile), &st).is(ErrNotExist));
}

TEST(RustDeskFilesTest, SecretsFileChecks) {
  struct Case {
    const char* content;
    bool confirmed;
    bool password;
  } cases[] = {
      {"password = 'abcdefgh'\n", false, true},
      {"password = 'abcdefgh'\nkey_confirmed = true\n", true, true},
      {"key_confirmed = true\n", true, false},
      {"password = ''\nkey_confirmed = true", true, false},
      {"  key_confirmed = true\n password = 'x'\n", false, false},
      {"key_confirmed = false\n", false, false},
      {"key_confirmed = trueish\npassword = 'a'b'\n", true, true},
      {"x\r\npassword = 'p'\r\n", false, true},
      {"password = 'unterminated\n", false, false},
      {"", false, false},
  };
  test::TempDir tmp;
  const std::string f = tmp.sub("RustDesk.toml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    test::writeTestFile(f, c.content, 0600);
    EXPECT_EQ(keyConfirmed(f), c.confirmed);
    EXPECT_EQ(passwordSet(f), c.password);
  }
  EXPECT_FALSE(keyConfirmed(tmp.sub("missing")));
  EXPECT_FALSE(passwordSet(tmp.sub("missing")));
}

TEST(PathSetTest, EnvironmentAndGuards) {
  const std::string run = "/state/run-0123456789abcdef";
  const std::string privHome = "HOME=" + run + "/home";
  struct Case {
    const char* name;
    std::vector<std::string> environ;
    std::vector<std::string> env;
    std::vector<std::string> guards;
  } cases[] = {
      {"home set",
       {"PATH=/usr/bin", "HOME=/Users/anna", "LANG=it_IT.UTF-8"},
       {"PATH=/usr/bin", "LANG=it_IT.UTF-8", privHome},
       {"/Users/anna/Library/Preferences/com.carriez.RustDesk"}},
      {"home unset", {"PATH=/usr/bin"}, {"PATH=/usr/bin", privHome}, {}},
      {"home empty", {"HOME=", "TERM=xterm"}, {"TERM=xterm", privHome}, {}},
      {"several homes", {"HOME=/Users/a", "X=1", "HOME=/Users/b"}, {"X=1", privHome},
       {"/Users/a/Library/Preferences/com.carriez.RustDesk"}},
      {"the loader's variables go",
       {"LD_PRELOAD=/tmp/evil.so", "DYLD_INSERT_LIBRARIES=/tmp/e.dylib", "DYLD_LIBRARY_PATH=/tmp", "LANG=C"},
       {"LANG=C", privHome},
       {}},
      {"lookalikes stay",
       {"HOMEDIR=/x", "home=/y", "MYHOME=/z", "HOME=/h/"},
       {"HOMEDIR=/x", "home=/y", "MYHOME=/z", privHome},
       {"/h/Library/Preferences/com.carriez.RustDesk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathSet ps = darwinPaths(run, c.environ, 501, "/tmp");
    EXPECT_EQ(ps.env, c.env);
    EXPECT_EQ(ps.guards, c.guards);
    // RustDesk.app's preferences file and saved windows, beside its directory
    // in the same home.
    std::vector<std::string> appState;
    if (!c.guards.empty()) {
      const std::string home = dirName(dirName(dirName(c.guards[0])));
      appState = {home + "/Library/Preferences/com.carriez.rustdesk.plist",
                  home + "/Library/Saved Application State/com.carriez.rustdesk.savedState"};
    }
    EXPECT_EQ(ps.appState, appState);
    EXPECT_EQ(darwinShapes(ps).appState, appState);
    EXPECT_EQ(ps.config, run + "/home/Library/Preferences/com.carriez.RustDesk");
    EXPECT_EQ(ps.scratch, std::vector<std::string>{"/tmp/RustDesk-501"});
    EXPECT_TRUE(ps.kill.empty());
  }
}

TEST(ParseIDTest, FirstLineOfSixToTwelveDigitsAlone) {
  struct Case {
    const char* output;
    const char* id;
  } cases[] = {
      {"123456789\n", "123456789"},
      {"starting...\n1234567\nbye\n", "1234567"},
      {"123456", "123456"},
      {"12345\n", ""},
      {"123456789012\n", "123456789012"},
      {"1234567890123\n", ""},
      {"123 456 789\n", ""},
      {"111111\n222222\n", "111111"},
      // Digits inside a line are never the ID, however they are surrounded.
      {"id: 98765432, port 21118\n", ""},
      {"RustDesk[54321:1234567] +[CATransaction synchronize]\n987654321\n", "987654321"},
      {"[54321:1234567]\n", ""},
      {" 123456789\n", ""},
      {"123456789 \n", ""},
      {"123456789\r\n", ""},
      {"abc123456789\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parseID(c.output), c.id);
  }
}

}  // namespace
}  // namespace pravel
