// The window bridge's rules that need no window: the nonce, the script-safe
// JSON and the decoding of a page call's arguments.
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pravel {
namespace {

Error counting(unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 8 + 7);
  return Error();
}

TEST(Nonce, HexOfThirtyTwoSourceBytes) {
  auto [n, err] = makeNonce(counting);
  ASSERT_FALSE(err);
  // Bytes 0x07, 0x0f, 0x17, ... 0xff: both digits of every byte, lower case.
  EXPECT_EQ(n, "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
}

TEST(Nonce, OperatingSystemSourceGivesFreshNonces) {
  auto [a, errA] = makeNonce(osEntropy);
  auto [b, errB] = makeNonce(osEntropy);
  ASSERT_FALSE(errA);
  ASSERT_FALSE(errB);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST(Nonce, SourceFailureGivesNoNonce) {
  auto [n, err] = makeNonce([](unsigned char*, size_t) { return Error::make("getentropy: no entropy"); });
  EXPECT_TRUE(err);
  EXPECT_EQ(n, "");
}

TEST(Nonce, MatchesOnlyTheWholeNonce) {
  const std::string nonce = "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff";
  std::string firstDiffers = nonce, lastDiffers = nonce;
  firstDiffers[0] = '1';
  lastDiffers[63] = 'e';
  std::string upper = nonce;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  struct Case {
    const char* name;
    std::string nonce, given;
    bool want;
  } cases[] = {
      {"same", nonce, nonce, true},
      {"empty", nonce, "", false},
      {"prefix", nonce, nonce.substr(0, 63), false},
      {"longer", nonce, nonce + "0", false},
      {"first byte differs", nonce, firstDiffers, false},
      {"last byte differs", nonce, lastDiffers, false},
      {"upper case", nonce, upper, false},
      {"placeholder", nonce, std::string(kNoncePlaceholder), false},
      {"no nonce matches nothing", "", "", false},
  };
  for (auto& c : cases) EXPECT_EQ(nonceMatches(c.nonce, c.given), c.want) << c.name;
}

TEST(Nonce, FillsOnlyTheFirstPlaceholder) {
  EXPECT_EQ(fillNonce("a __PRAVEL_NONCE__ b __PRAVEL_NONCE__", "N"), "a N b __PRAVEL_NONCE__");
  EXPECT_EQ(fillNonce("no placeholder", "N"), "no placeholder");
}

TEST(ScriptJSON, EscapesWhatCouldEndAScriptOrALine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"t":"</script><b>&amp;"})", R"({"t":"\u003c/script\u003e\u003cb\u003e\u0026amp;"})"},
      {"{\"t\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\"}", R"({"t":"a\u2028b\u2029c"})"},
      // Neighbours of the line separators and other non-ASCII text stay as they are.
      {"{\"t\":\"\xE2\x80\xA7\xE2\x80\xAA\xC3\xA8\"}", "{\"t\":\"\xE2\x80\xA7\xE2\x80\xAA\xC3\xA8\"}"},
      // A backslash before "<" is an escape of its own; the value survives.
      {R"({"t":"\\<"})", R"({"t":"\\\u003c"})"},
      {R"({"screen":"form","office_open":false})", R"({"screen":"form","office_open":false})"},
  };
  for (auto& c : cases) {
    std::string out = scriptJSON(c.in);
    EXPECT_EQ(out, c.want);
    // Same value once parsed.
    EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(c.in)) << c.in;
  }
}

TEST(DecodeArgs, NonceOnly) {
  struct Case {
    const char* args;
    bool ok;
  } cases[] = {
      {R"(["n"])", true},
      {R"([])", false},
      {R"(["n", 1])", false},
      {R"(["n", "m"])", false},
      {R"([1])", false},
      {R"([null])", false},
      {R"([["n"]])", false},
      {R"({"0":"n"})", false},
      {R"("n")", false},
      {R"(["n")", false},
      {"", false},
  };
  for (auto& c : cases) {
    auto d = decodeArgs<std::string>(c.args);
    EXPECT_EQ(d.has_value(), c.ok) << c.args;
    if (d) {
      EXPECT_EQ(std::get<0>(*d), "n");
    }
  }
}

TEST(DecodeArgs, NonceAndForm) {
  auto d = decodeArgs<std::string, Form>(R"(["n", {"name":"Ada","problem":"","x":"y"}])");
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<0>(*d), "n");
  EXPECT_EQ(std::get<1>(*d), (Form{{"name", "Ada"}, {"problem", ""}, {"x", "y"}}));

  for (const char* bad : {R"(["n"])", R"(["n", "form"])", R"(["n", {"name": 5}])", R"(["n", {"name": null}])",
                          R"(["n", {"name": {"a": "b"}}])", R"(["n", ["Ada"]])", R"(["n", {}, {}])",
                          R"([{}, {"name":"Ada"}])"})
    EXPECT_FALSE((decodeArgs<std::string, Form>(bad))) << bad;
}

TEST(DecodeArgs, NonceAndText) {
  auto d = decodeArgs<std::string, std::string>(R"(["n","ax"])");
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<1>(*d), "ax");
  for (const char* bad : {R"(["n"])", R"(["n", 3])", R"(["n", true])", R"(["n", "ax", "screen"])"})
    EXPECT_FALSE((decodeArgs<std::string, std::string>(bad))) << bad;
}

}  // namespace
}  // namespace pravel
