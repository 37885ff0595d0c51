// UTF-8 by the rules the system's texts follow (Go's): no surrogates, no
// over-long forms, nothing above U+10FFFF.
#ifndef QUARNEL_BASE_UTF8_H_
#define QUARNEL_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace quarnel {

// The code point that stands for an invalid byte.
inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the code point that starts at s[i] (i < s.size()) into *rune and
// returns its length in bytes. A byte that starts no valid sequence gives
// kRuneError and length 1 (a valid U+FFFD has length 3).
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune);

// Whether s is valid UTF-8. ASCII is checked eight bytes at a time.
bool ValidUtf8(std::string_view s);

}  // namespace quarnel

#endif  // QUARNEL_BASE_UTF8_H_
