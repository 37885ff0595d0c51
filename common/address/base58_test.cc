/*
 * Checks base58 in both directions: fixed byte and text pairs, round trips over short lengths,
 * characters that must be refused, and the length limit of the decoder. The fixed pairs catch an
 * error that encoding and decoding share, which a round trip alone would miss.
 */
#include "common/address/base58.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace quarnel::address {
namespace {

using testhex::Unhex;

// Starts with the byte 00, so the expected text has one "1" in front of the converted number.
std::string AllBytes() {
  std::string b;
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
  return b;
}

// Reference texts from testdata/vectors.py.
TEST(Base58, KnownAnswers) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {Unhex("00"), "1"},
      {Unhex("000001"), "112"},
      {"hello world", "StV1DL6CwTryKyV"},
      {Unhex("0003ab0db77eb9c850aa9658c211896b32341dc7c065331941"),
       "1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNg"},
      {std::string(25, '\0'), "1111111111111111111111111"},
      {AllBytes(),
       "1cWB5HCBdLjAuqGGReWE3R3CguuwSjw6RHn39s2yuDRTS5NsBgNiFpWgAnEx6VQi8csexk"
       "gYw3mdYrMHr8x9i7aEwP8kZ7vccXWqKDvGv3u1GxFKPuAkn8JCPPGDMf3vMMnbzm6Nh9zh"
       "1gcNsMvH3ZNLmP5fSG6DGbbi2tuwMWPthr4boWwCxf7ewSgNQeacyozhKDDQQ1qL5fQFUW"
       "52QKUZDZ5fw3KXNQJMcNTcaB723LchjeKun7MuGW5qyCBZYzA1KjofN1gYBV3NqyhQJ3Ns"
       "746GNuf9N2pQPmHz4xpnSrrfCvy6TVVz5d4PdrjeshsWQwpZsZGzvbdAdN8MKV5QsBDY"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base58Encode(c.bytes), c.text);
    auto dec = Base58Decode(c.text);
    ASSERT_TRUE(dec.has_value()) << c.text;
    EXPECT_EQ(*dec, c.bytes) << c.text;
  }
}

TEST(Base58, RoundTripOfEveryLength) {
  // Lengths around the 4-byte limbs and 5-digit groups, with zero bytes in
  // front and inside.
  for (size_t n = 0; n < 70; ++n) {
    std::string b;
    for (size_t i = 0; i < n; ++i) {
      // The first n / 5 bytes are zero, so n = 10 starts with two zero bytes and lengths below 5
      // have none.
      b.push_back(static_cast<char>(i < n / 5 ? 0 : (i * 37 + 11) & 0xff));
    }
    auto dec = Base58Decode(Base58Encode(b));
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(*dec, b) << n;
  }
}

TEST(Base58, RejectsCharactersOutsideTheAlphabet) {
  // The first four look like alphabet characters but are left out of it; the others put a bad
  // character at the front, the end or alone.
  for (const char* s : {"0", "O", "I", "l", "1BgG0", " 1Bg", "1Bg\n", "+",
                        "\xff", "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH="}) {
    EXPECT_FALSE(Base58Decode(s).has_value()) << s;
  }
  // The explicit length keeps the NUL in the text; a plain C string would end before it and
  // decode.
  EXPECT_FALSE(Base58Decode(std::string_view("12\0", 3)).has_value());
}

TEST(Base58, RefusesTextsBeyondTheLimit) {
  auto dec = Base58Decode(std::string(kMaxBase58DecodeLength, '1'));
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(*dec, std::string(kMaxBase58DecodeLength, '\0'));
  // One character past the limit must already fail, although every "z" is a valid digit.
  for (size_t n : {kMaxBase58DecodeLength + 1, size_t{10} << 20}) {
    EXPECT_FALSE(Base58Decode(std::string(n, 'z')).has_value()) << n;
  }
}

}  // namespace
}  // namespace quarnel::address
