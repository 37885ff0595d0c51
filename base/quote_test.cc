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

TEST(QuoteTest, RecordTypeName) {
  EXPECT_EQ(RecordTypeName("ConfigItem_Arr"), "*types.ConfigItem_Arr");
}

}  // namespace
}  // namespace quarnel
