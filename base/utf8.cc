#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace quarnel {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The rule for the bytes from p to end, one sequence at a time, with the
// ASCII runs between them taken eight bytes at a time.
bool ValidFrom(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    char32_t r;
    const size_t n =
        DecodeRune(std::string_view(reinterpret_cast<const char*>(p),
                                    static_cast<size_t>(end - p)),
                   0, &r);
    if (n == 1) return false;
    p += n;
  }
  return true;
}

}  // namespace

size_t DecodeRune(std::string_view s, size_t i, char32_t* rune) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  size_t n;
  char32_t min, cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    *rune = kRuneError;
    return 1;
  }
  if (i + n > s.size()) {
    *rune = kRuneError;
    return 1;
  }
  for (size_t k = 1; k < n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      *rune = kRuneError;
      return 1;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *rune = kRuneError;
    return 1;
  }
  *rune = cp;
  return n;
}

bool ValidUtf8(std::string_view s) {
  // Most texts are short and ASCII: test them a word at a time and leave
  // the byte-wise rule to the rest.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  uint64_t w;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (w & kHighBits) return ValidFrom(p + i, p + n);
  }
  if (i == n) return true;
  w = 0;
  std::memcpy(&w, p + i, n - i);
  if ((w & kHighBits) == 0) return true;
  return ValidFrom(p + i, p + n);
}

}  // namespace quarnel
