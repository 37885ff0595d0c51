#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarnel {
namespace {

TEST(Utf8, DecodeRune) {
  struct Case {
    std::string_view in;
    char32_t rune;
    size_t width;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},  // a real U+FFFD is three bytes
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      // Invalid: a stray byte, over-long forms, a surrogate, past U+10FFFF,
      // cut short.
      {"\xff", kRuneError, 1},
      {"\x80", kRuneError, 1},
      {"\xc0\x80", kRuneError, 1},
      {"\xe0\x80\xaf", kRuneError, 1},
      {"\xed\xa0\x80", kRuneError, 1},
      {"\xf4\x90\x80\x80", kRuneError, 1},
      {"\xc3", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},
      {"\xe2\x28\xa1", kRuneError, 1},
  };
  for (const Case& c : cases) {
    char32_t r = 0;
    EXPECT_EQ(DecodeRune(c.in, 0, &r), c.width) << testing::PrintToString(c.in);
    EXPECT_EQ(r, c.rune) << testing::PrintToString(c.in);
  }
  // At an offset, the text before does not count.
  char32_t r = 0;
  EXPECT_EQ(DecodeRune("ab\xc3\xa9", 2, &r), 2u);
  EXPECT_EQ(r, 0xE9u);
}

TEST(Utf8, Valid) {
  struct Case {
    std::string_view in;
    bool valid;
  };
  // Around the eight-byte steps of the ASCII fast path.
  const Case cases[] = {
      {"", true},
      {"abcdefg", true},
      {"abcdefgh", true},
      {"abcdefghijklmno\xc3\xa9", true},
      {"\xc3\xa9"
       "abcdefghijklmnop",
       true},
      {"abcdefgh\xff", false},
      {"abcdefg\xc3", false},
      {"abcdefghijklmnop\xed\xa0\x80", false},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidUtf8(c.in), c.valid) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace quarnel
