// Pieces the store fuzz harnesses share: a byte reader over the input, and the
// keys a cursor over a range should list, worked out from the range's meaning
// rather than from a cursor's code. Header only; no state.
#ifndef QUARNEL_COMMON_DB_FUZZ_TEST_UTIL_H_
#define QUARNEL_COMMON_DB_FUZZ_TEST_UTIL_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/db.h"

namespace quarnel::db::fuzzutil {

// Reads the input a byte at a time; 0 once it is used up.
struct ByteReader {
  std::string_view in;
  uint8_t Byte() {
    if (in.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    return b;
  }
};

// The keys of `m` a cursor over [start, end) should show, in forward order.
// No end: a prefix scan over `start` (everything when it is absent), or no
// upper bound when the least key beyond the prefix is EmptyValue; an end of
// EmptyValue: no upper bound.
inline std::vector<std::string> ExpectedKeys(
    const std::map<std::string, std::string>& m,
    const std::optional<std::string>& start,
    const std::optional<std::string>& end) {
  const bool marker_bound = start && !end && bytesPrefix(*start) == EmptyValue;
  std::vector<std::string> out;
  for (const auto& [k, v] : m) {
    if (start && k < *start) continue;
    if (marker_bound) {
      // no upper bound
    } else if (!end) {
      if (start && !k.starts_with(*start)) continue;
    } else if (*end != EmptyValue && k >= *end) {
      continue;
    }
    out.push_back(k);
  }
  return out;
}

}  // namespace quarnel::db::fuzzutil

#endif  // QUARNEL_COMMON_DB_FUZZ_TEST_UTIL_H_
