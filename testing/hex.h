// Hex helpers for tests, written apart from the code under test so that
// known answers typed as hex do not pass through it.
#ifndef QUARNEL_TESTING_HEX_H_
#define QUARNEL_TESTING_HEX_H_

#include <string>
#include <string_view>

namespace quarnel::testhex {

// Bytes of an even-length hex text without prefix.
inline std::string Unhex(std::string_view h) {
  auto digit = [](char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<char>(digit(h[i]) << 4 | digit(h[i + 1])));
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
