/*
 * Checks the hex writer and reader against fixed tables, error texts and a full round trip, then
 * the two composite hashes against known digests. Expected hashes are decoded by a local helper
 * rather than by FromHex, so a fault in the reader cannot hide one in the hashes.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::common {
namespace {

// Hex of raw bytes, independent of the code under test.
std::string Unhex(const char* s) {
  std::string out;
  // Stops at the terminator or before a lone last digit, so constants need an even number of
  // digits.
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) {
    out.push_back(
        static_cast<char>(std::stoi(std::string(s + i, 2), nullptr, 16)));
  }
  return out;
}

TEST(HexTest, ToHex) {
  EXPECT_EQ(ToHex(""), "");
  // The explicit length is needed because the literal's first byte is NUL, which would otherwise
  // end the string at once.
  EXPECT_EQ(ToHex(std::string("\x00\xab", 2)), "0x00ab");
  EXPECT_EQ(ToHex("\x12\x34\x56\x78\x9a\xbc\xde\xf0"), "0x123456789abcdef0");
}

TEST(HexTest, FromHexTable) {
  struct Case {
    const char* in;
    std::string bytes;
    // Empty when no error is expected; else a text the error must name.
    const char* err_char;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "", ""},
      {"x", "", ""},
      {"0x", "", ""},
      {"0X", "", ""},
      {"0x1", "\x01", ""},
      {"abc", "\x0a\xbc", ""},
      {"0XAbCd", "\xab\xcd", ""},
      {"0x00ff", std::string("\x00\xff", 2), ""},
      {"x1", "", "'x'"},
      {"12zz", "\x12", "'z'"},
      {"0x12g4", "\x12", "'g'"},
      {"1g", "", "'g'"},
      {"0x0x", "", "'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto [bytes, err] = FromHex(c.in);
    // Compared for failing inputs too: "0x12g4" must still deliver the 0x12 decoded before the bad
    // pair.
    EXPECT_EQ(bytes, c.bytes);
    if (*c.err_char == '\0') {
      EXPECT_TRUE(err.ok()) << err.message();
    } else {
      ASSERT_FALSE(err.ok());
      EXPECT_NE(err.message().find(c.err_char), std::string::npos)
          << err.message();
    }
  }
}

TEST(HexTest, FromHexNonPrintableByteIsNamed) {
  // '0' is a valid high digit, so this reaches the check of the low digit; the 0xff input below
  // fails on the high one and must be named without sign extension.
  auto [bytes, err] = FromHex(std::string("0\x01", 2));
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find("U+0001"), std::string::npos);
  auto [b2, err2] = FromHex("\xff\xff");
  ASSERT_FALSE(err2.ok());
  EXPECT_NE(err2.message().find("U+00FF"), std::string::npos);
}

TEST(HexTest, RoundTrip) {
  std::string all;
  // Covers each byte value, including NUL and those that are negative as signed char.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  auto [back, err] = FromHex(ToHex(all));
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(back, all);
}

// Constants from python3 hashlib.
TEST(HashTest, Sha2Sum) {
  EXPECT_EQ(Sha2Sum(""), Unhex("5df6e0e2761359d30a8275058e299fcc0381534545f5"
                               "5cf43e41983f5d4c9456"));
  EXPECT_EQ(Sha2Sum("abc"), Unhex("4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05"
                                  "daed5ad5128cc03e6c6358"));
}

TEST(HashTest, RimpHash) {
  // Sized beforehand because RimpHash fills the existing length and does not grow the string.
  std::string out(20, '\0');
  RimpHash("", &out);
  EXPECT_EQ(out, Unhex("b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"));
  RimpHash("abc", &out);
  EXPECT_EQ(out, Unhex("bb1be98c142444d7a56aa3981c3942a978e4dc33"));

  // A shorter output takes the leading bytes; a longer one keeps its tail.
  std::string short_out(4, '\0');
  RimpHash("abc", &short_out);
  EXPECT_EQ(short_out, Unhex("bb1be98c"));
  std::string long_out(24, '\x77');
  RimpHash("abc", &long_out);
  EXPECT_EQ(long_out, Unhex("bb1be98c142444d7a56aa3981c3942a978e4dc33") +
                          std::string(4, '\x77'));
  std::string none;
  RimpHash("abc", &none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quarnel::common
