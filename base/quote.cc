#include "base/quote.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace quarnel {
namespace {

// Code points that %q escapes although they are valid: controls, spaces
// other than the ASCII blank, line and paragraph separators, the common
// format characters, private use and non-characters.
bool IsUnprintable(unsigned cp) {
  if (cp >= 0x80 && cp <= 0xA0) return true;
  switch (cp) {
    case 0xAD:
    case 0x61C:
    case 0x6DD:
    case 0x70F:
    case 0x1680:
    case 0x180E:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
  }
  return (cp >= 0x600 && cp <= 0x605) || (cp >= 0x2000 && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
         (cp & 0xFFFE) == 0xFFFE || cp >= 0xF0000;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t r = 0;
    const size_t n = DecodeRune(s, i, &r);
    const unsigned cp = r;
    if (r == kRuneError && n == 1) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (IsUnprintable(cp)) {
      out += cp < 0x10000 ? fmt::format("\\u{:04x}", cp)
                          : fmt::format("\\U{:08x}", cp);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// The prefix of s that an echo keeps.
std::string_view EchoPrefix(std::string_view s) {
  size_t n = kMaxEchoLength;
  // Back off over continuation bytes to the start of the sequence they
  // belong to; a UTF-8 sequence has at most three of them.
  for (int k = 0;
       k < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80;
       ++k) {
    --n;
  }
  return s.substr(0, n);
}

}  // namespace

std::string Cut(std::string_view s) {
  if (s.size() <= kMaxEchoLength) return std::string(s);
  std::string out(EchoPrefix(s));
  out += kCutMarker;
  return out;
}

std::string QuoteCut(std::string_view s) {
  if (s.size() <= kMaxEchoLength) return Quote(s);
  std::string out = Quote(EchoPrefix(s));
  out += kCutMarker;
  return out;
}

std::string RecordTypeName(std::string_view record_name) {
  return "*types." + std::string(record_name);
}

}  // namespace quarnel
