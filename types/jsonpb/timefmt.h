// Text forms of durations and timestamps in the JSON mapping.
#ifndef QUARNEL_TYPES_JSONPB_TIMEFMT_H_
#define QUARNEL_TYPES_JSONPB_TIMEFMT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quarnel::jsonpb {

struct SecondsNanos {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

// "<sign><seconds>.<fraction>s" with 0, 3, 6 or 9 fraction digits, without
// the quotes. The seconds are not range-checked.
Result<std::string> FormatDuration(int64_t seconds, int32_t nanos);

// A signed sequence of decimal numbers with units ("1.5s", "-1h2m",
// "300ms"); the total must fit a signed 64-bit count of nanoseconds.
Result<SecondsNanos> ParseDuration(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" in UTC, fraction cut like a duration's,
// without the quotes. The seconds are not range-checked.
Result<std::string> FormatTimestamp(int64_t seconds, int32_t nanos);

// An RFC 3339 date-time with "Z" or a numeric offset.
Result<SecondsNanos> ParseTimestamp(std::string_view text);

}  // namespace quarnel::jsonpb

#endif  // QUARNEL_TYPES_JSONPB_TIMEFMT_H_
