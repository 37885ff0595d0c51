/*
 * Converts between byte strings and base58 text by repeated long division or multiplication on
 * 32-bit limbs. Both directions first split off the leading zeros (zero bytes or "1" characters),
 * which carry no numeric value, convert the rest as one number, and put the zeros back one for
 * one. The digit table is built at compile time from the alphabet, so the two directions cannot
 * disagree.
 */
#include "common/address/base58.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quarnel::address {
namespace {

constexpr char kAlphabet[] =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Digits are handled five at a time: 58^5 fits in 32 bits.
constexpr uint32_t kGroup = 58u * 58u * 58u * 58u * 58u;

// Maps a byte to its digit value 0 to 57, or -1 outside the alphabet. Callers index it through
// unsigned char, because a plain char may be negative.
constexpr std::array<int8_t, 256> MakeDigitTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 58; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<int8_t, 256> kDigit = MakeDigitTable();

}  // namespace

std::string Base58Encode(std::string_view b) {
  size_t zeros = 0;
  while (zeros < b.size() && b[zeros] == 0) ++zeros;
  std::string_view rest = b.substr(zeros);

  // The number as 32-bit limbs, most significant first.
  std::vector<uint32_t> num((rest.size() + 3) / 4, 0);
  // Pads at the front so that the last byte lands in the low end of the last limb: 5 bytes take 2
  // limbs, shift is 3, and the first byte becomes the low byte of limb 0.
  size_t shift = num.size() * 4 - rest.size();
  for (size_t i = 0; i < rest.size(); ++i) {
    size_t pos = i + shift;
    num[pos / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(rest[i]))
                    << (8 * (3 - pos % 4));
  }

  std::string digits;  // least significant first
  digits.reserve(rest.size() * 138 / 100 + 6);
  size_t start = 0;
  while (start < num.size()) {
    uint64_t rem = 0;
    for (size_t i = start; i < num.size(); ++i) {
      // rem is below 58^5, so cur fits in 64 bits and the quotient fits back into one limb.
      uint64_t cur = rem << 32 | num[i];
      num[i] = static_cast<uint32_t>(cur / kGroup);
      rem = cur % kGroup;
    }
    while (start < num.size() && num[start] == 0) ++start;
    // The last group is padded with zero digits, which the loop below strips: the byte 01 gives
    // "21111" here and "2" after it.
    for (int k = 0; k < 5; ++k) {
      digits.push_back(kAlphabet[rem % 58]);
      rem /= 58;
    }
  }
  while (!digits.empty() && digits.back() == '1') digits.pop_back();

  std::string out(zeros, '1');
  out.append(digits.rbegin(), digits.rend());
  return out;
}

std::optional<std::string> Base58Decode(std::string_view s) {
  if (s.size() > kMaxBase58DecodeLength) return std::nullopt;
  for (char c : s) {
    if (kDigit[static_cast<unsigned char>(c)] < 0) return std::nullopt;
  }
  size_t ones = 0;
  while (ones < s.size() && s[ones] == '1') ++ones;
  std::string_view rest = s.substr(ones);

  // The number as 32-bit limbs, least significant first.
  std::vector<uint32_t> num;
  num.reserve(rest.size() * 733 / 4000 + 2);
  for (size_t i = 0; i < rest.size(); i += 5) {
    size_t n = std::min<size_t>(5, rest.size() - i);
    // Appends n digits in one pass: the number becomes number * 58^n + carry. For "21", mul is
    // 3364 and carry is 58, which leaves the single limb 58. The product plus carry stays within
    // 64 bits, so at most one new limb is needed.
    uint64_t mul = 1, carry = 0;
    for (size_t k = 0; k < n; ++k) {
      mul *= 58;
      carry = carry * 58 + kDigit[static_cast<unsigned char>(rest[i + k])];
    }
    for (uint32_t& limb : num) {
      uint64_t cur = limb * mul + carry;
      limb = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    if (carry != 0) num.push_back(static_cast<uint32_t>(carry));
  }

  std::string out(ones, '\0');
  // Only the zero bytes above the first nonzero one are dropped; zeros further down belong to the
  // number.
  bool leading = true;
  for (size_t i = num.size(); i-- > 0;) {
    for (int k = 3; k >= 0; --k) {
      auto byte = static_cast<unsigned char>(num[i] >> (8 * k));
      if (leading && byte == 0) continue;
      leading = false;
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

}  // namespace quarnel::address
