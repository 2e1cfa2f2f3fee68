// Paths, RFC 3339 time stamps and UTF-8 helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "base/fs.h"
#include "base/timefmt.h"
#include "base/utf8.h"

namespace pravel {
namespace {

TEST(Paths, CleanIsLexical) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {"/", "/"},           {"a//b/", "a/b"},  {"/a/./b/../c", "/a/c"},
      {"/../x", "/x"},   {"../../x", "../../x"}, {"a/../..", ".."}, {"/tmp/x/", "/tmp/x"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
  EXPECT_EQ(joinPath("/var/tmp/x/", "cloud.morvik.pravel"), "/var/tmp/x/cloud.morvik.pravel");
  EXPECT_EQ(dirName("/a/b/c"), "/a/b");
  EXPECT_EQ(baseName("/a/b/c/"), "c");
}

class WithTZ : public ::testing::Test {
 protected:
  void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(WithTZ, LocalFormatUsesTheOffsetOrZ) {
  WallTime t = *parseRFC3339("2025-03-07T13:05:09.75Z");
  use("UTC0");
  EXPECT_EQ(formatLocalSeconds(t), "2025-03-07T13:05:09Z");
  use("CET-1");
  EXPECT_EQ(formatLocalSeconds(t), "2025-03-07T14:05:09+01:00");
  EXPECT_EQ(localHourMinute(t), "14:05");
  use("<-0330>3:30");
  EXPECT_EQ(formatLocalSeconds(t), "2025-03-07T09:35:09-03:30");
}

TEST(Time, UTCNanoDropsTrailingZeros) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-07T13:05:09Z", "2025-03-07T13:05:09Z"},
      {"2025-03-07T13:05:09.500Z", "2025-03-07T13:05:09.5Z"},
      {"2025-03-07T14:05:09.123456789+01:00", "2025-03-07T13:05:09.123456789Z"},
      {"2024-02-29t00:00:00.000000001z", "2024-02-29T00:00:00.000000001Z"},
  };
  for (auto [in, want] : cases) {
    auto t = parseRFC3339(in);
    ASSERT_TRUE(t) << in;
    EXPECT_EQ(formatUTCNano(*t), want);
  }
}

TEST(Time, ParseRejectsOtherForms) {
  for (const char* s : {"", "2025-03-07", "2025-03-07 13:05:09Z", "2025-03-07T13:05:09", "2025-02-30T00:00:00Z",
                        "2025-03-07T24:00:00Z", "2025-03-07T13:05:09+0100", "2025-03-07T13:05:09.Z",
                        "1741352709", "2025-03-07T13:05:09Zjunk", "2023-02-29T00:00:00Z"})
    EXPECT_FALSE(parseRFC3339(s)) << s;
}

TEST(UTF8, CountsAndCutsInCodePoints) {
  EXPECT_EQ(countCodePoints("abc"), 3u);
  EXPECT_EQ(countCodePoints("è😀"), 2u);
  EXPECT_EQ(countCodePoints("\xff\xfe" "a"), 3u);  // invalid bytes count one each
  EXPECT_EQ(countCodePoints("\xe2\x82"), 2u);        // truncated sequence
  EXPECT_EQ(cut("😀😀😀", 2), "😀😀");
  EXPECT_EQ(cut("ab", 5), "ab");
  EXPECT_EQ(trimUnicodeSpace("\xc2\xa0 x y\xe3\x80\x80\n"), "x y");
  EXPECT_EQ(trimUnicodeSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero-width space is not White_Space
}

TEST(UTF8, ValidOnlyWhenEverySequenceIsWellFormed) {
  struct Case {
    const char* name;
    std::string_view text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII with controls", std::string_view("a\0\x7f", 3), true},
      {"two, three and four bytes", "\xc3\xa8\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"U+FFFD itself", "\xef\xbf\xbd", true},
      {"Latin-1 e grave", "p\xe8ss", false},
      {"truncated at the end", "ok\xe2\x82", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lone continuation", "\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validUTF8(c.text), c.valid) << c.name;
}

}  // namespace
}  // namespace pravel
