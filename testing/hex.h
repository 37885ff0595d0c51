// Hex helpers for tests, written apart from the code under test so that
// known answers typed as hex do not pass through it.
#ifndef QUARNEL_TESTING_HEX_H_
#define QUARNEL_TESTING_HEX_H_

#include <string>
#include <string_view>

namespace quarnel::testhex {

// Bytes of a hex text without prefix; anything that is not a hex digit
// (blanks between bytes) is skipped, and a last lone digit is dropped.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

inline std::string Unhex(std::string_view h) {
  std::string out;
  int hi = -1;
  for (char c : h) {
    const int v = HexDigit(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// Lower-case hex without prefix.
inline std::string Hex(std::string_view b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace quarnel::testhex

#endif  // QUARNEL_TESTING_HEX_H_
