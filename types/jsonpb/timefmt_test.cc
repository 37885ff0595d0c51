/*
 * Checks the duration and timestamp conversions against literal texts and second counts. Both
 * formatters run on shared inputs, then on years outside four digits and on the limits of int64_t;
 * the parsers run on texts they accept and on texts they must refuse. Some failures are compared
 * by message, the others by the mere presence of an error.
 */
#include "types/jsonpb/timefmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quarnel::jsonpb {
namespace {

TEST(TimefmtTest, FractionsAreCutInThrees) {
  struct Case {
    int64_t s;
    int32_t n;
    std::string duration;
    std::string timestamp;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, "0s", "1970-01-01T00:00:00Z"},
           {0, 100000000, "0.100s", "1970-01-01T00:00:00.100Z"},
           {0, 120000, "0.000120s", "1970-01-01T00:00:00.000120Z"},
           {0, 123456789, "0.123456789s", "1970-01-01T00:00:00.123456789Z"},
           {59, 0, "59s", "1970-01-01T00:00:59Z"},
           {86400 * 365, 0, "31536000s", "1971-01-01T00:00:00Z"},
       }) {
    EXPECT_EQ(FormatDuration(c.s, c.n).value, c.duration);
    EXPECT_EQ(FormatTimestamp(c.s, c.n).value, c.timestamp);
  }
}

TEST(TimefmtTest, TimestampsOutsideFourDigitYears) {
  // Seconds are not range-checked; the year simply takes more digits.
  EXPECT_EQ(FormatTimestamp(253402300800, 0).value, "10000-01-01T00:00:00Z");
  // One second before 0001-01-01 falls in year 0; the next case, one second before 0000-01-01,
  // falls in year -1, whose sign stands before four digits.
  EXPECT_EQ(FormatTimestamp(-62135596801, 0).value, "0000-12-31T23:59:59Z");
  EXPECT_EQ(FormatTimestamp(-62167219201, 0).value, "-0001-12-31T23:59:59Z");
  // The extremes do not overflow.
  EXPECT_TRUE(FormatTimestamp(std::numeric_limits<int64_t>::max(), 0).ok());
  EXPECT_TRUE(FormatTimestamp(std::numeric_limits<int64_t>::min(), 0).ok());
  // Seconds and nanos are printed apart, so no total in nanoseconds is formed, which wouldn't fit
  // 64 bits.
  EXPECT_EQ(
      FormatDuration(std::numeric_limits<int64_t>::max(), 999999999).value,
      "9223372036854775807.999999999s");
}

TEST(TimefmtTest, ParseDurationTotals) {
  struct Case {
    std::string in;
    int64_t s;
    int32_t n;
  };
  // The last two cases have digits below a nanosecond, which are truncated. The longest also
  // exceeds what the parser accumulates: it keeps 19 fraction digits and ignores the rest.
  for (const Case& c : std::vector<Case>{
           {"1h", 3600, 0},
           {"-1h30m", -5400, 0},
           {"1.5h", 5400, 0},
           {"100ms", 0, 100000000},
           {"1m0.5s", 60, 500000000},
           {"-0", 0, 0},
           {"0.000000001s", 0, 1},
           {"1.0000000001s", 1, 0},
           {"0.1234567891234567891234s", 0, 123456789},
       }) {
    auto [v, err] = ParseDuration(c.in);
    ASSERT_TRUE(err.ok()) << c.in << ": " << err.message();
    EXPECT_EQ(v.seconds, c.s) << c.in;
    EXPECT_EQ(v.nanos, c.n) << c.in;
  }
  // 2^63 nanoseconds is one more than a positive total may be; with a minus sign it would pass.
  for (const char* bad :
       {"", "-", "+", "s", "1.5", "--1s", "1s ", " 1s", "1e3s",
        "9223372036854775808ns", "99999999999999999999h"}) {
    EXPECT_FALSE(ParseDuration(bad).ok()) << bad;
  }
}

TEST(TimefmtTest, ParseTimestampOffsets) {
  EXPECT_EQ(ParseTimestamp("1970-01-01T01:00:00+01:00").value.seconds, 0);
  EXPECT_EQ(ParseTimestamp("1969-12-31T23:30:00-00:30").value.seconds, 0);
  EXPECT_EQ(ParseTimestamp("2004-02-29T12:00:00Z").value.seconds, 1078056000);
  // 1900 divides by 100 but not by 400, so it has no February 29.
  EXPECT_EQ(ParseTimestamp("1900-02-29T00:00:00Z").err.message(),
            "parsing time \"1900-02-29T00:00:00Z\": day out of range");
  EXPECT_EQ(ParseTimestamp("1970-01-01T00:00:00+24:00").err.message(),
            "parsing time \"1970-01-01T00:00:00+24:00\": time zone offset out "
            "of range");
  for (const char* bad : {"1970-01-01T00:00:00z", "1970-01-01t00:00:00Z",
                          "1970-1-01T00:00:00Z", "1970-01-01T00:00Z",
                          "1970-01-01T00:00:00.Z", "1970-01-01T00:00:00+0100",
                          "1970-01-01T000:00:00Z", "1970-01-00T00:00:00Z"}) {
    EXPECT_FALSE(ParseTimestamp(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace quarnel::jsonpb
