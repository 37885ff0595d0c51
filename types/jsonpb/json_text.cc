/*
 * Works on JSON as raw text: it checks the syntax of one value, cuts containers into views of
 * their parts, turns strings and numbers into C++ values, and formats them back. ScanValue does
 * the checking, and the later steps lean on it: the splitters, DecodeString and the number parsers
 * expect text that it has accepted, with no space in front. Splitting goes one level at a time and
 * yields views into the caller's buffer, so that buffer must outlive them. An Extents filled
 * during a first scan lets later splits jump over nested containers instead of reading them again.
 * Errors travel as return values next to an empty result.
 */
#include "types/jsonpb/json_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "base/quote.h"

namespace quarnel::jsonpb::json {

// Means that there was no value to read, just spaces or nothing. Text that stops inside a value
// gives ErrUnexpectedEnd instead, so a caller of ScanValue can tell a finished input from a cut
// one.
const Error ErrEOF = NewError("EOF");

namespace {

const Error ErrUnexpectedEnd = NewError("unexpected end of JSON input");

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quotes a character for an error message. Bytes outside printable ASCII come out in hex, so a tab
// reads '\x09' and a stray byte of a UTF-8 sequence can't garble the message.
std::string CharText(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7f) return fmt::format("'{}'", ch);
  return fmt::format("'\\x{:02x}'", c);
}

Error BadChar(char c, std::string_view context) {
  return Errorf("invalid character {} {}", CharText(c), context);
}

void SkipSpace(std::string_view s, size_t* pos) {
  while (*pos < s.size() && IsSpace(s[*pos])) ++*pos;
}

// Scans a string literal whose opening quote is at *pos.
Error ScanString(std::string_view s, size_t* pos) {
  size_t i = *pos + 1;
  for (;;) {
    if (i >= s.size()) return ErrUnexpectedEnd;
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      *pos = i + 1;
      return nullptr;
    }
    // JSON wants control characters escaped, so a raw newline or tab inside a string is an error.
    if (c < 0x20) return BadChar(s[i], "in string literal");
    if (c != '\\') {
      ++i;
      continue;
    }
    if (++i >= s.size()) return ErrUnexpectedEnd;
    switch (s[i]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++i;
        break;
      case 'u':
        // i stands on the 'u', so the digits are at i+1 to i+4, and the step of 5 below passes the
        // 'u' and all four.
        for (int k = 1; k <= 4; ++k) {
          if (i + k >= s.size()) return ErrUnexpectedEnd;
          if (HexVal(s[i + k]) < 0) {
            return BadChar(s[i + k], "in \\u hexadecimal character escape");
          }
        }
        i += 5;
        break;
      default:
        return BadChar(s[i], "in string escape code");
    }
  }
}

// Scans a number literal starting at *pos. It ends at the first character
// that cannot continue it; what follows is the caller's concern.
Error ScanNumber(std::string_view s, size_t* pos) {
  size_t i = *pos;
  if (s[i] == '-') {
    if (++i >= s.size()) return ErrUnexpectedEnd;
    if (!IsDigit(s[i])) return BadChar(s[i], "in numeric literal");
  }
  // A leading zero stands alone. For "012" the scan ends after the '0', and the caller then
  // rejects the '1' as a character that can't follow a value.
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    if (++i >= s.size()) return ErrUnexpectedEnd;
    if (!IsDigit(s[i]))
      return BadChar(s[i], "after decimal point in numeric literal");
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    if (++i >= s.size()) return ErrUnexpectedEnd;
    if (s[i] == '+' || s[i] == '-') {
      if (++i >= s.size()) return ErrUnexpectedEnd;
    }
    if (!IsDigit(s[i])) return BadChar(s[i], "in exponent of numeric literal");
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  *pos = i;
  return nullptr;
}

// Compares letter by letter so that the message can name the one expected: "trux" fails at 'x',
// expecting 'e'. It doesn't look beyond the word; in "truex" the caller finds the 'x'.
Error ScanLiteral(std::string_view s, size_t* pos, std::string_view word) {
  for (size_t k = 0; k < word.size(); ++k) {
    size_t i = *pos + k;
    if (i >= s.size()) return ErrUnexpectedEnd;
    if (s[i] != word[k]) {
      return BadChar(s[i], fmt::format("in literal {} (expecting {})", word,
                                       CharText(word[k])));
    }
  }
  *pos += word.size();
  return nullptr;
}

// Scans an object key and its colon; *pos is at the key's opening quote or
// at what stands there instead.
Error ScanKey(std::string_view s, size_t* pos) {
  if (*pos >= s.size()) return ErrUnexpectedEnd;
  if (s[*pos] != '"') {
    return BadChar(s[*pos], "looking for beginning of object key string");
  }
  if (Error err = ScanString(s, pos)) return err;
  SkipSpace(s, pos);
  if (*pos >= s.size()) return ErrUnexpectedEnd;
  if (s[*pos] != ':') return BadChar(s[*pos], "after object key");
  ++*pos;
  return nullptr;
}

}  // namespace

// Judges by the first character alone, so raw must be a scanned value without leading space.
// Whatever matches no other case counts as a number, and empty text counts as null.
Kind KindOf(std::string_view raw) {
  if (raw.empty()) return Kind::kNull;
  switch (raw[0]) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    default:
      return Kind::kNumber;
  }
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

// Finds the end of the container that starts exactly at p, or null if none is recorded there. The
// binary search needs spans_ sorted by start, which holds because ScanValue appends a span when it
// meets the opening bracket, going left to right.
const char* Extents::EndOf(const char* p) const {
  auto it = std::lower_bound(
      spans_.begin(), spans_.end(), p,
      [](const std::pair<const char*, const char*>& span, const char* q) {
        // std::less gives a total order over pointers, which the built-in < doesn't promise for
        // pointers into different buffers.
        return std::less<const char*>()(span.first, q);
      });
  if (it == spans_.end() || it->first != p) return nullptr;
  return it->second;
}

namespace {

// One count per thread, so it needs no lock, and a reader sees just the scans of its own thread.
thread_local uint64_t scanned_bytes = 0;

}  // namespace

// Bytes that ScanValue has passed on this thread, leading space excluded. Text scanned again
// counts again, while a container that ScanMember jumps over adds nothing, so the count shows how
// much rescanning a parse costs.
uint64_t ScannedBytes() { return scanned_bytes; }

// Keeps open containers on its own stack instead of recursing, so nesting uses heap memory and not
// the call stack. The outer loop reads the start of a value; the inner one handles what follows a
// finished value. On success *pos is just behind the value and the result is a view of it without
// the spaces around it.
Result<std::string_view> ScanValue(std::string_view s, size_t* pos,
                                   Extents* extents) {
  SkipSpace(s, pos);
  if (*pos >= s.size()) return {{}, ErrEOF};
  const size_t begin = *pos;
  // The destructor runs on every return below, so failed scans are counted too, up to where *pos
  // stopped.
  struct Counter {
    const size_t* at;
    size_t from;
    ~Counter() { scanned_bytes += *at - from; }
  } counter{pos, begin};
  std::vector<char> stack;  // open containers: '{' or '['
  // With extents: the index in spans_ of each open container.
  std::vector<size_t> spans;
  // An alias of the caller's position, so each advance of i is visible to the caller and to the
  // counter at once.
  size_t& i = *pos;
  for (;;) {
    // A value is expected at i.
    SkipSpace(s, &i);
    if (i >= s.size()) return {{}, ErrUnexpectedEnd};
    Error err;
    bool opened = false;
    switch (s[i]) {
      case '{':
      case '[': {
        // Checked before the push, so exactly kMaxDepth open containers are allowed and one more
        // is an error.
        if (static_cast<int>(stack.size()) >= kMaxDepth) {
          return {{}, Errorf("JSON nested deeper than {} levels", kMaxDepth)};
        }
        char open = s[i];
        const size_t open_at = i;
        stack.push_back(open);
        ++i;
        SkipSpace(s, &i);
        if (i >= s.size()) return {{}, ErrUnexpectedEnd};
        // An empty container is a finished value: it leaves the stack here, and the code below
        // goes on with its parent. It gets no span, as rescanning it costs next to nothing.
        if (s[i] == (open == '{' ? '}' : ']')) {
          stack.pop_back();
          ++i;
          break;
        }
        if (extents != nullptr) {
          // The end stays null until the closing bracket is found. For "[1,[2]]" the spans begin
          // at offsets 0 and 3; the inner one is completed first with end 6, then the outer one
          // with end 7.
          spans.push_back(extents->spans_.size());
          extents->spans_.emplace_back(s.data() + open_at, nullptr);
        }
        // An object's first key and colon are consumed here, so that after either kind of bracket
        // the outer loop stands before a value.
        if (open == '{') err = ScanKey(s, &i);
        opened = true;
        break;
      }
      case '"':
        err = ScanString(s, &i);
        break;
      case 't':
        err = ScanLiteral(s, &i, "true");
        break;
      case 'f':
        err = ScanLiteral(s, &i, "false");
        break;
      case 'n':
        err = ScanLiteral(s, &i, "null");
        break;
      default:
        if (s[i] == '-' || IsDigit(s[i])) {
          err = ScanNumber(s, &i);
        } else {
          err = BadChar(s[i], "looking for beginning of value");
        }
    }
    if (err) return {{}, err};
    // The container has just begun and its first value comes next, so the handling of a finished
    // value must wait.
    if (opened) continue;
    // A value ended at i: close containers or move to the next element.
    for (;;) {
      if (stack.empty()) return {s.substr(begin, i - begin), nullptr};
      SkipSpace(s, &i);
      if (i >= s.size()) return {{}, ErrUnexpectedEnd};
      char top = stack.back();
      if (s[i] == ',') {
        ++i;
        if (top == '{') {
          SkipSpace(s, &i);
          if (Error e = ScanKey(s, &i)) return {{}, e};
        }
        // Goes back to the outer loop, which insists on a value. That is why "[1,]" fails at the
        // ']', and an object with a trailing comma fails in ScanKey.
        break;
      }
      if (s[i] == (top == '{' ? '}' : ']')) {
        stack.pop_back();
        ++i;
        if (extents != nullptr) {
          // spans and stack grow and shrink together for non-empty containers, so the last index
          // belongs to the container that closes here.
          extents->spans_[spans.back()].second = s.data() + i;
          spans.pop_back();
        }
        // The closed container is itself a finished value, so the loop repeats with its parent, or
        // returns if there is none.
        continue;
      }
      return {{},
              BadChar(s[i], top == '{' ? "after object key:value pair"
                                       : "after array element")};
    }
  }
}

// Accepts exactly one value with optional space around it. Empty input is an error here, so ErrEOF
// becomes ErrUnexpectedEnd.
Result<std::string_view> ParseWhole(std::string_view s) {
  size_t pos = 0;
  auto [raw, err] = ScanValue(s, &pos);
  if (err == ErrEOF) return {{}, ErrUnexpectedEnd};
  if (err) return {{}, err};
  SkipSpace(s, &pos);
  if (pos < s.size()) {
    return {{}, BadChar(s[pos], "after top-level value")};
  }
  return {raw, nullptr};
}

// A number appears in the message, while other values are named by kind, which keeps the content
// of strings and containers out of it.
Error TypeMismatch(std::string_view raw, std::string_view target) {
  Kind k = KindOf(raw);
  if (k == Kind::kNumber) {
    return Errorf("cannot read JSON number {} into {}", Cut(raw), target);
  }
  return Errorf("cannot read JSON {} into {}", KindName(k), target);
}

namespace {

// ScanValue, jumping over a container whose end the extents know.
Result<std::string_view> ScanMember(std::string_view s, size_t* pos,
                                    const Extents* extents) {
  if (extents != nullptr) {
    size_t i = *pos;
    SkipSpace(s, &i);
    if (i < s.size() && (s[i] == '{' || s[i] == '[')) {
      const char* end = extents->EndOf(s.data() + i);
      // A null end belongs to a container whose scan didn't finish, and an end beyond s reaches
      // outside this text. Both fall back to a real scan.
      if (end != nullptr && end <= s.data() + s.size()) {
        const size_t n = static_cast<size_t>(end - (s.data() + i));
        *pos = i + n;
        return {s.substr(i, n), nullptr};
      }
    }
  }
  return ScanValue(s, pos);
}

}  // namespace

// Returns the members in order of first appearance, with decoded names and raw values; null gives
// an empty list. Without extents each nested value is scanned once more at every level that is
// split, so deep input costs far more than its length.
Result<std::vector<Member>> SplitObject(std::string_view raw,
                                        std::string_view target,
                                        const Extents* extents) {
  std::vector<Member> out;
  if (raw == "null") return {std::move(out), nullptr};
  if (KindOf(raw) != Kind::kObject) return {{}, TypeMismatch(raw, target)};
  std::unordered_map<std::string, size_t> index;
  size_t pos = 1;
  for (;;) {
    SkipSpace(raw, &pos);
    if (pos >= raw.size()) return {{}, ErrUnexpectedEnd};
    if (raw[pos] == '}') break;
    // Commas are skipped without checking their number or place, so this relies on raw having
    // passed ScanValue.
    if (raw[pos] == ',') {
      ++pos;
      continue;
    }
    size_t key_pos = pos;
    auto [key, kerr] = ScanValue(raw, &pos);
    if (kerr) return {{}, kerr};
    if (KindOf(key) != Kind::kString) {
      return {
          {},
          BadChar(raw[key_pos], "looking for beginning of object key string")};
    }
    SkipSpace(raw, &pos);
    if (pos >= raw.size() || raw[pos] != ':') return {{}, ErrUnexpectedEnd};
    ++pos;
    auto [value, verr] = ScanMember(raw, &pos, extents);
    if (verr) return {{}, verr == ErrEOF ? ErrUnexpectedEnd : verr};
    std::string name = DecodeString(key);
    auto [it, fresh] = index.emplace(name, out.size());
    if (fresh) {
      out.push_back({std::move(name), value});
    } else {
      out[it->second].raw = value;
    }
  }
  return {std::move(out), nullptr};
}

// The array counterpart of SplitObject, with the same rules: null gives an empty list, commas are
// merely skipped, and the elements are views into raw.
Result<std::vector<std::string_view>> SplitArray(std::string_view raw,
                                                 std::string_view target,
                                                 const Extents* extents) {
  std::vector<std::string_view> out;
  if (raw == "null") return {std::move(out), nullptr};
  if (KindOf(raw) != Kind::kArray) return {{}, TypeMismatch(raw, target)};
  size_t pos = 1;
  for (;;) {
    SkipSpace(raw, &pos);
    if (pos >= raw.size()) return {{}, ErrUnexpectedEnd};
    if (raw[pos] == ']') break;
    if (raw[pos] == ',') {
      ++pos;
      continue;
    }
    auto [value, err] = ScanMember(raw, &pos, extents);
    if (err) return {{}, err == ErrEOF ? ErrUnexpectedEnd : err};
    out.push_back(value);
  }
  return {std::move(out), nullptr};
}

// Appends r as UTF-8 in one to four bytes; U+20AC, for example, becomes E2 82 AC. Surrogates
// aren't checked for here, so DecodeString replaces them before calling.
void AppendRune(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

// The value of the four hex digits at raw[i], or -1.
int32_t Hex4(std::string_view raw, size_t i) {
  if (i + 4 > raw.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = HexVal(raw[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

// Expects a scanned literal with its quotes, which are cut off unread. Text shorter than two
// characters gives an empty string.
std::string DecodeString(std::string_view raw) {
  std::string out;
  if (raw.size() < 2) return out;
  std::string_view s = raw.substr(1, raw.size() - 2);
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c != '\\') {
      char32_t r;
      size_t n = DecodeRune(s, i, &r);
      // A real U+FFFD takes three bytes in UTF-8, so this rune with a width of one marks a
      // malformed byte. The byte is replaced, which keeps the result valid UTF-8.
      if (r == 0xFFFD && n == 1) {
        AppendRune(&out, 0xFFFD);
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    if (i + 1 >= s.size()) break;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        int32_t r = Hex4(s, i);
        if (r < 0) return out;  // cannot happen after scanning
        i += 4;
        if (r >= 0xD800 && r < 0xE000) {
          // A high surrogate followed by an escaped low one makes one rune;
          // anything else is a lone surrogate.
          if (r < 0xDC00 && i + 1 < s.size() && s[i] == '\\' &&
              s[i + 1] == 'u') {
            int32_t r2 = Hex4(s, i + 2);
            if (r2 >= 0xDC00 && r2 < 0xE000) {
              AppendRune(&out, 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00));
              i += 6;
              break;
            }
          }
          AppendRune(&out, 0xFFFD);
          break;
        }
        AppendRune(&out, static_cast<char32_t>(r));
        break;
      }
      default:  // quote, backslash, slash
        out.push_back(e);
    }
  }
  return out;
}

namespace {

// Goes by spelling and not by value: 1.0 and 1e3 are whole numbers but don't count as integers
// here.
bool IsIntegerLiteral(std::string_view raw) {
  return raw.find_first_of(".eE") == std::string_view::npos;
}

Error RangeError(std::string_view raw, std::string_view target) {
  return Errorf("JSON number {} out of range for {}", Cut(raw), target);
}

// When from_chars reports a float out of range, tells overflow (true) from
// underflow (false) by the decimal magnitude of the literal.
bool Overflows(std::string_view raw) {
  size_t i = raw[0] == '-' ? 1 : 0;
  int64_t lead = 0;  // digits before the point, from the first non-zero one
  int64_t zeros_after_point = 0;
  bool seen = false;
  bool after_point = false;
  for (; i < raw.size() && raw[i] != 'e' && raw[i] != 'E'; ++i) {
    if (raw[i] == '.') {
      after_point = true;
      continue;
    }
    if (raw[i] != '0') seen = true;
    if (!after_point && seen) ++lead;
    if (after_point && !seen) ++zeros_after_point;
  }
  int64_t exp = 0;
  if (i < raw.size()) {
    ++i;
    bool neg = false;
    if (raw[i] == '+' || raw[i] == '-') neg = raw[i++] == '-';
    for (; i < raw.size(); ++i) {
      // Stops adding digits once exp has reached 100000000, so an exponent of any length can't
      // overflow the integer; the sign of the result is what counts.
      if (exp < 100000000) exp = exp * 10 + (raw[i] - '0');
    }
    if (neg) exp = -exp;
  }
  int64_t magnitude = lead > 0 ? lead - 1 + exp : exp - zeros_after_point - 1;
  return magnitude >= 0;
}

template <typename F>
Result<F> ParseFloating(std::string_view raw, std::string_view target) {
  F v{};
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec == std::errc::result_out_of_range) {
    if (Overflows(raw)) return {{}, RangeError(raw, target)};
    // A number too small for F is no error: it becomes zero and keeps its sign.
    return {raw[0] == '-' ? -F(0) : F(0), nullptr};
  }
  // from_chars stops at the first character it can't use, so the end pointer must be checked to
  // reject leftover text.
  if (ec != std::errc() || ptr != raw.data() + raw.size()) {
    return {{}, TypeMismatch(raw, target)};
  }
  return {v, nullptr};
}

}  // namespace

// Any width other than 32 is treated as 64. The text is parsed as 64 bits first and then narrowed,
// so 3000000000 parses but is out of range for int32.
Result<int64_t> ParseInt(std::string_view raw, int bits) {
  std::string_view target = bits == 32 ? "int32" : "int64";
  if (KindOf(raw) != Kind::kNumber || !IsIntegerLiteral(raw)) {
    return {{}, TypeMismatch(raw, target)};
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return {{}, RangeError(raw, target)};
  }
  if (ec != std::errc() || ptr != raw.data() + raw.size()) {
    return {{}, TypeMismatch(raw, target)};
  }
  if (bits == 32 && (v < std::numeric_limits<int32_t>::min() ||
                     v > std::numeric_limits<int32_t>::max())) {
    return {{}, RangeError(raw, target)};
  }
  return {v, nullptr};
}

Result<uint64_t> ParseUint(std::string_view raw, int bits) {
  std::string_view target = bits == 32 ? "uint32" : "uint64";
  // A minus sign is a mismatch and not a range error, and that includes "-0".
  if (KindOf(raw) != Kind::kNumber || !IsIntegerLiteral(raw) || raw[0] == '-') {
    return {{}, TypeMismatch(raw, target)};
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return {{}, RangeError(raw, target)};
  }
  if (ec != std::errc() || ptr != raw.data() + raw.size()) {
    return {{}, TypeMismatch(raw, target)};
  }
  if (bits == 32 && v > std::numeric_limits<uint32_t>::max()) {
    return {{}, RangeError(raw, target)};
  }
  return {v, nullptr};
}

Result<double> ParseDouble(std::string_view raw) {
  if (KindOf(raw) != Kind::kNumber) return {{}, TypeMismatch(raw, "double")};
  return ParseFloating<double>(raw, "double");
}

// Parses straight to float, because going through double would round twice and could give a
// neighbouring value.
Result<float> ParseFloat(std::string_view raw) {
  if (KindOf(raw) != Kind::kNumber) return {{}, TypeMismatch(raw, "float")};
  return ParseFloating<float>(raw, "float");
}

// Drops the space between tokens and copies strings as they are, without checking the syntax.
std::string Compact(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (in_string) {
      out.push_back(c);
      // Copies the escaped character along with its backslash, so that the quote in \" isn't taken
      // for the end of the string.
      if (c == '\\' && i + 1 < raw.size()) {
        out.push_back(raw[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (IsSpace(c)) continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

void AppendString(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          *out += "\\\"";
          break;
        case '\\':
          *out += "\\\\";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            *out += "\\u00";
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 0xF]);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (r == 0xFFFD && n == 1) {
      *out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      *out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out->append(s.substr(i, n));
    }
    i += n;
  }
  out->push_back('"');
}

// Prints the shortest digits that read back as the same value, in plain notation from 1e-6 up to
// but not including 1e21, and with an exponent outside that range. v must be finite, since the
// split below depends on an exponent being there.
void AppendNumber(std::string* out, double v, int bits) {
  char buf[64];
  std::to_chars_result r;
  double abs = std::fabs(v);
  bool exp_form;
  if (bits == 32) {
    // Formatting as float gives 0.1 where the widened double would give 0.10000000149011612. The
    // limits are floats too: 1e-6f is slightly below 1e-6 as a double and would otherwise get an
    // exponent.
    auto f = static_cast<float>(v);
    auto fabs = std::fabs(f);
    exp_form = fabs != 0 && (fabs < 1e-6f || fabs >= 1e21f);
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  } else {
    exp_form = abs != 0 && (abs < 1e-6 || abs >= 1e21);
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  }
  // buf holds [-]d[.ddd]e(+|-)dd: split into sign, digits and exponent.
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  bool exp_neg = exp_text[0] == '-';
  // Starts behind the sign, as from_chars accepts no '+'. Reading the exponent as a number also
  // drops its leading zero, so "e-07" is written as "e-7".
  std::from_chars(exp_text.data() + 1, exp_text.data() + exp_text.size(), exp);
  if (exp_neg) exp = -exp;

  if (neg) out->push_back('-');
  if (exp_form) {
    out->push_back(digits[0]);
    if (digits.size() > 1) {
      out->push_back('.');
      out->append(digits, 1);
    }
    *out += exp < 0 ? "e-" : "e+";
    *out += std::to_string(exp < 0 ? -exp : exp);
    return;
  }
  auto n = static_cast<int>(digits.size());
  // The point goes after digit exp + 1. 1500 has digits "15" and exp 3, so two zeros are appended;
  // 1234.5 has "12345" and exp 3 and is split after four digits; 0.00025 has "25" and exp -4 and
  // gets three zeros after "0.".
  if (exp >= n - 1) {
    *out += digits;
    out->append(static_cast<size_t>(exp - (n - 1)), '0');
  } else if (exp >= 0) {
    out->append(digits, 0, static_cast<size_t>(exp + 1));
    out->push_back('.');
    out->append(digits, static_cast<size_t>(exp + 1));
  } else {
    *out += "0.";
    out->append(static_cast<size_t>(-exp - 1), '0');
    *out += digits;
  }
}

void ObjectWriter::String(std::string_view key, std::string_view value) {
  std::string v;
  AppendString(&v, value);
  Raw(key, v);
}

void ObjectWriter::Int(std::string_view key, int64_t value) {
  Raw(key, std::to_string(value));
}

// Appends value unchanged, so it must already be valid JSON; the other member methods come through
// here. A negative depth_ selects compact output, otherwise each member takes its own line,
// indented by depth_ + 1 tabs.
void ObjectWriter::Raw(std::string_view key, std::string_view value) {
  if (!first_) out_ += ',';
  first_ = false;
  if (depth_ >= 0) {
    out_ += '\n';
    out_.append(depth_ + 1, '\t');
  }
  AppendString(&out_, key);
  out_ += depth_ >= 0 ? ": " : ":";
  out_ += value;
}

// With no members the brace follows directly, without a line break. The text is moved out, so the
// writer must not be used afterwards.
std::string ObjectWriter::Close() {
  if (depth_ >= 0 && !first_) {
    out_ += '\n';
    out_.append(depth_, '\t');
  }
  out_ += '}';
  return std::move(out_);
}

}  // namespace quarnel::jsonpb::json
