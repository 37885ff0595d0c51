// A small JSON tokenizer that keeps the raw text of every value.
//
// The record reader works on raw member texts (it must tell "[]" from
// "[ ]", and reads quoted numbers by stripping the quotes), so values are
// handed around as views of the input. Scanning is iterative and bounded in
// depth, so hostile input cannot exhaust the stack.
#ifndef QUARNEL_TYPES_JSONPB_JSON_TEXT_H_
#define QUARNEL_TYPES_JSONPB_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/utf8.h"

namespace quarnel::jsonpb::json {

// Deepest nesting of arrays and objects accepted in input and written.
inline constexpr int kMaxDepth = 200;

// Returned when a stream holds no further value.
extern const Error ErrEOF;

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// The kind of a raw value text that has passed scanning.
Kind KindOf(std::string_view raw);
const char* KindName(Kind k);

// Where the containers of a scanned text end. Splitting a container with
// them finds the end of each member that is itself a container without
// scanning it again, so reading a text costs time linear in its length at
// any depth. Filled by ScanValue; refers to the scanned text by address,
// so it is only valid while that text lives. Not safe for concurrent
// filling; reading from many threads is safe.
class Extents {
 public:
  // One past the closing bracket of the non-empty container whose opening
  // bracket is at p, or nullptr when none was recorded there.
  const char* EndOf(const char* p) const;

 private:
  friend Result<std::string_view> ScanValue(std::string_view s, size_t* pos,
                                            Extents* extents);
  // (opening bracket, one past the closing one), in the order of opening.
  std::vector<std::pair<const char*, const char*>> spans_;
};

// Scans the JSON value that starts at *pos or after whitespace there, and
// returns its raw text; *pos is left just past it. A number ends at the
// first character that cannot continue it. With nothing but whitespace
// left it fails with ErrEOF. With extents, the ends of the value's
// containers are recorded there.
Result<std::string_view> ScanValue(std::string_view s, size_t* pos,
                                   Extents* extents = nullptr);

// Bytes that ScanValue has examined on the calling thread; the reader's
// cost shows in how fast this grows against the length of its input.
uint64_t ScannedBytes();

// The text must be exactly one JSON value, with optional whitespace around
// it. Returns the value's raw text.
Result<std::string_view> ParseWhole(std::string_view s);

// The error for a value of the wrong JSON kind for its target.
Error TypeMismatch(std::string_view raw, std::string_view target);

struct Member {
  std::string name;
  std::string_view raw;
};

// Splits a scanned object into its members, in order of first appearance;
// a name given twice keeps its last value. "null" gives no members; any
// other kind fails with TypeMismatch against target. Extents of the text
// that raw lies in, when given, spare rescanning the members.
Result<std::vector<Member>> SplitObject(std::string_view raw,
                                        std::string_view target,
                                        const Extents* extents = nullptr);

// Splits a scanned array into its elements. "null" gives none; any other
// kind fails with TypeMismatch against target. Extents as for SplitObject.
Result<std::vector<std::string_view>> SplitArray(
    std::string_view raw, std::string_view target,
    const Extents* extents = nullptr);

// The content of a scanned string literal with its escapes resolved; bytes
// that are not valid UTF-8 and lone surrogate escapes become U+FFFD.
std::string DecodeString(std::string_view raw);

// Readings of a scanned number literal into a target of the given width.
// Integers take no fraction, exponent or (for unsigned) minus sign.
Result<int64_t> ParseInt(std::string_view raw, int bits);
Result<uint64_t> ParseUint(std::string_view raw, int bits);
Result<double> ParseDouble(std::string_view raw);
Result<float> ParseFloat(std::string_view raw);

// The whole text with whitespace outside strings removed. raw must have
// passed scanning.
std::string Compact(std::string_view raw);

// UTF-8 (base/utf8.h): the rune at s[i] and its length, an invalid or
// truncated sequence giving U+FFFD and length 1; whether a text is valid.
using ::quarnel::DecodeRune;
using ::quarnel::ValidUtf8;
void AppendRune(std::string* out, char32_t r);

// Appends s as a JSON string: quote and backslash escaped, \n \r \t, other
// control bytes and < > & as \u00XX, U+2028/U+2029 escaped, each byte that
// is not part of valid UTF-8 as \ufffd.
void AppendString(std::string* out, std::string_view s);

// Appends a finite float with the fewest digits that read back to the same
// value at the given width (32 or 64), in plain decimal from 1e-6 up to but
// not including 1e21 and in exponent form outside.
void AppendNumber(std::string* out, double v, int bits);

// Builds one JSON object member by member, in the order given. With depth
// below 0 the object is compact ({"a":1,"b":"x"}); with depth d >= 0 each
// member starts a line indented by d + 1 tabs and the closing brace is
// indented by d, as the indenting record writer lays objects out (an empty
// object is "{}"). Keys and texts are written with AppendString.
class ObjectWriter {
 public:
  explicit ObjectWriter(int depth = -1) : depth_(depth) {}

  void String(std::string_view key, std::string_view value);
  void Int(std::string_view key, int64_t value);
  // value is JSON text already (a nested object, "null").
  void Raw(std::string_view key, std::string_view value);
  // The object; the writer is spent afterwards.
  std::string Close();

 private:
  int depth_;
  bool first_ = true;
  std::string out_ = "{";
};

}  // namespace quarnel::jsonpb::json

#endif  // QUARNEL_TYPES_JSONPB_JSON_TEXT_H_
