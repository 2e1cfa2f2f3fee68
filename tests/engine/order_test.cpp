// Checking the technician's start block.
#include "engine/order.h"

#include <gtest/gtest.h>

namespace pravel {
namespace {

TEST(ParseStartTest, Boundaries) {
  const std::string pw8 = "Abcd-123";
  struct Case {
    const char* name;
    std::string relay, key, password;
    const char* failing;  // nullptr: accepted
  } cases[] = {
      {"relay 253", std::string(253, 'r'), "k", pw8, nullptr},
      {"relay 254", std::string(254, 'r'), "k", pw8, "relay"},
      {"empty relay", "", "k", pw8, "relay"},
      {"key 512", "r", std::string(512, 'k'), pw8, nullptr},
      {"key 513", "r", std::string(513, 'k'), pw8, "key"},
      {"password 8", "r", "k", std::string(8, 'p'), nullptr},
      {"password 128", "r", "k", std::string(128, 'p'), nullptr},
      {"password 7", "r", "k", std::string(7, 'p'), "password"},
      {"password 129", "r", "k", std::string(129, 'p'), "password"},
      {"relay with a port", "relay.example.com:21116", "k", pw8, nullptr},
      {"quote in relay", "re'lay", "k", pw8, "relay"},
      {"double quote in key", "r", "k\"", pw8, "key"},
      {"backslash in password", "r", "k", "abcdefg\\", "password"},
      {"blank inside key", "r", "a b", pw8, "key"},
      {"non-ASCII relay", "rélay", "k", pw8, "relay"},
      {"control byte in password", "r", "k", "abcdefg\x7f", "password"},
      {"leading blank in password", "r", "k", " " + pw8, "password"},
      // RustDesk takes "00" and base64 of 16 bytes or more for a password it
      // encrypted, cannot decrypt it and clears it.
      {"00 and padded base64 of 16 bytes", "r", "k", "00q83vEjRdgp2Bm4PDEXk0Ew==", "password"},
      {"00 and unpadded base64 of 16 bytes", "r", "k", "00q83vEjRdgp2Bm4PDEXk0Ew", "password"},
      {"00 and base64 of 33 bytes", "r", "k", "00" + std::string(44, 'A'), "password"},
      {"00 and base64 of 15 bytes", "r", "k", "00q83vEjRdgp2Bm4PDEXk0", nullptr},
      {"00 and base64 of 14 bytes, padded", "r", "k", "00AAECAwQFBgcICQoLDA0=", nullptr},
      {"00 and a dash among base64", "r", "k", "00q83vEjRdgp2Bm4PDEX-0Ew==", nullptr},
      {"00 and padding in the middle", "r", "k", "00q83vEjRdgp=Bm4PDEXk0Ew==", nullptr},
      {"00 and a lone last base64 digit", "r", "k", "00q83vEjRdgp2Bm4PDEXk0EwqAB", nullptr},
      {"0 and base64 of 16 bytes", "r", "k", "0q83vEjRdgp2Bm4PDEXk0Ew==", nullptr},
      {"all bad: relay reported", "", "", "", "relay"},
      {"key and password bad: key reported", "r", "", "", "key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [order, err] = ParseStart(c.relay, c.key, c.password);
    if (!c.failing) {
      EXPECT_FALSE(err) << err.text();
      continue;
    }
    EXPECT_TRUE(err.is(ErrInvalidStart));
    EXPECT_EQ(err.text(), std::string("invalid_start: ") + c.failing);
  }
}

TEST(ParseStartTest, TrimsRelayAndKeyButNotPassword) {
  auto [order, err] = ParseStart(" \t relay.example:21116\n", "\u3000key=\u00a0", "pass word!x");
  EXPECT_TRUE(err.is(ErrInvalidStart));
  EXPECT_EQ(err.text(), "invalid_start: password");

  std::tie(order, err) = ParseStart("\n relay.example:21116 \r\n", "\u2003KEY+/=\u2029", "p@ss-w0rd");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(order.relay, "relay.example:21116");
  EXPECT_EQ(order.key, "KEY+/=");
  EXPECT_EQ(order.password, "p@ss-w0rd");
}

}  // namespace
}  // namespace pravel
