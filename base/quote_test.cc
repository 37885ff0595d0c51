#include "base/quote.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"secp256k1", R"("secp256k1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xc3\xa9", "\"\xc3\xa9\""},     // valid UTF-8 kept
      {"\xff\xc3", R"("\xff\xc3")"},    // invalid bytes escaped
      {"\xe2\x80\xa8", R"("\u2028")"},  // line separator
      {"\xc2\xa0\xc2\x85", R"("\u00a0\u0085")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},     // printable CJK kept
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(QuoteTest, LongEchoesAreCut) {
  const std::string a64(64, 'a'), a63(63, 'a'), a62(62, 'a');
  std::string newlines_quoted;
  for (int i = 0; i < 64; ++i) newlines_quoted += "\\n";
  struct Case {
    std::string in, cut, quoted;
  } cases[] = {
      {"", "", R"("")"},
      {a64, a64, "\"" + a64 + "\""},  // the limit itself is kept whole
      {a64 + "b", a64 + "...", "\"" + a64 + "\"..."},
      // A cut never ends inside a UTF-8 sequence: e9 is c3 a9, U+4E2D is
      // e4 b8 ad.
      {a63 + "\xc3\xa9", a63 + "...", "\"" + a63 + "\"..."},
      {a62 + "\xe4\xb8\xad", a62 + "...", "\"" + a62 + "\"..."},
      {a63 + "\xe4\xb8\xad", a63 + "...", "\"" + a63 + "\"..."},
      // Escapes are made after the cut, from the kept bytes only.
      {std::string(70, '\n'), std::string(64, '\n') + "...",
       "\"" + newlines_quoted + "\"..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cut(c.in), c.cut) << c.in;
    EXPECT_EQ(QuoteCut(c.in), c.quoted) << c.in;
  }
  const std::string huge(10 << 20, '7');
  EXPECT_EQ(QuoteCut(huge), "\"" + std::string(64, '7') + "\"...");
}

TEST(QuoteTest, RecordTypeName) {
  EXPECT_EQ(RecordTypeName("ConfigItem_Arr"), "*types.ConfigItem_Arr");
}

}  // namespace
}  // namespace quarnel
