/*
 * Converts durations and timestamps between a seconds-and-nanoseconds pair and their JSON text.
 * The formatters check the nanoseconds, print a fixed nine-digit fraction and shorten it with one
 * shared helper. The duration parser sums its parts as an unsigned count of nanoseconds and splits
 * the signed total at the end, while the timestamp parser walks the text with one cursor and then
 * turns the date into a day count. No state is kept between calls.
 */
#include "types/jsonpb/timefmt.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace quarnel::jsonpb {
namespace {

constexpr int32_t kNanosPerSecond = 1000000000;

// Cuts "000" twice and then ".000" from a "<int>.<9 digits>" text.
std::string TrimFraction(std::string x) {
  auto cut = [&x](std::string_view suffix) {
    if (x.ends_with(suffix)) {
      x.resize(x.size() - suffix.size());
    }
  };
  // With nine fraction digits the first two cuts stay inside the fraction, so zeros of the integer
  // part survive: "1000.000000000" becomes "1000.000" and then "1000".
  cut("000");
  cut("000");
  cut(".000");
  return x;
}

// Negating after the cast to unsigned wraps modulo 2^64, so the smallest int64_t gives 2^63 where
// a signed negation would overflow.
uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day last: January and February belong to
  // the year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 to round down: -1 falls
  // in era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, while 146000 / 365 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, since it indexes the table.
unsigned DaysIn(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30,
                                       31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::string> FormatDuration(int64_t seconds, int32_t nanos) {
  if (nanos <= -kNanosPerSecond || nanos >= kNanosPerSecond) {
    return {
        {},
        Errorf("ns out of range ({}, {})", -kNanosPerSecond, kNanosPerSecond)};
  }
  if ((seconds > 0 && nanos < 0) || (seconds < 0 && nanos > 0)) {
    return {{}, NewError("signs of seconds and nanos do not match")};
  }
  // Zero seconds can't carry a sign, so it is taken from either part: 0 and -500000000 print as
  // "-0.500s".
  bool neg = seconds < 0 || nanos < 0;
  std::string x = TrimFraction(
      fmt::format("{}.{:09}", Magnitude(seconds), Magnitude(nanos)));
  return {(neg ? "-" : "") + x + "s", nullptr};
}

Result<SecondsNanos> ParseDuration(std::string_view text) {
  // 2^63 itself is allowed while summing, because a negative total may reach it; a positive one is
  // held to 2^63 - 1 after the loop.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  const std::string orig(text);
  auto invalid = [&orig] {
    return Result<SecondsNanos>{{},
                                Errorf("invalid duration {}", QuoteCut(orig))};
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {{}, nullptr};
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return invalid();
    // Integer part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Checked before multiplying, so that v * 10 can't wrap.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what fits are dropped.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t k = 0;
      for (; k < s.size() && IsDigit(s[k]); ++k) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[k] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = k > 0;
      s.remove_prefix(k);
    }
    if (!pre && !post) return invalid();
    // Unit.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) {
      return {{}, Errorf("missing unit in duration {}", QuoteCut(orig))};
    }
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit;
    if (unit_text == "ns") {
      unit = 1;
    } else if (unit_text == "us" || unit_text == "\xc2\xb5s" ||
               unit_text == "\xce\xbcs") {
      unit = 1000;
    } else if (unit_text == "ms") {
      unit = 1000000;
    } else if (unit_text == "s") {
      unit = 1000000000;
    } else if (unit_text == "m") {
      unit = 60ull * 1000000000;
    } else if (unit_text == "h") {
      unit = 3600ull * 1000000000;
    } else {
      return {{},
              Errorf("unknown unit {} in duration {}", QuoteCut(unit_text),
                     QuoteCut(orig))};
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // The fraction is computed in double and truncated: for "1.5h", f is 5 and scale 10, which
      // adds 5 * 3.6e11 = 1.8e12 nanoseconds.
      v += static_cast<uint64_t>(static_cast<double>(f) *
                                 (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (!neg && total > kLimit - 1) return invalid();
  int64_t ns =
      neg ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  // Division and remainder both truncate toward zero, so the two parts never have opposite signs,
  // as FormatDuration demands: -1500000000 splits into -1 and -500000000.
  return {{ns / kNanosPerSecond, static_cast<int32_t>(ns % kNanosPerSecond)},
          nullptr};
}

Result<std::string> FormatTimestamp(int64_t seconds, int32_t nanos) {
  if (nanos < 0 || nanos >= kNanosPerSecond) {
    return {{}, Errorf("ns out of range [0, {})", kNanosPerSecond)};
  }
  // Before 1970 the truncating division can leave a negative remainder; borrowing a day makes rem
  // a time of day from 0 to 86399. For -1, day 0 and rem -1 become day -1 and rem 86399.
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  // The width counts a minus sign, so a plain {:04} would print year -1 as "-001"; the sign is
  // written apart to keep four digits.
  std::string year =
      y < 0 ? fmt::format("-{:04}", Magnitude(y)) : fmt::format("{:04}", y);
  std::string x = TrimFraction(
      fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}", year, m, d,
                  rem / 3600, rem / 60 % 60, rem % 60, nanos));
  return {x + "Z", nullptr};
}

// One cursor i runs through the text. digits and lit advance it on a match and leave it alone
// otherwise, so the order of their calls is the grammar.
Result<SecondsNanos> ParseTimestamp(std::string_view text) {
  auto fail = [text](std::string_view what) {
    return Result<SecondsNanos>{
        {}, Errorf("parsing time {}: {}", QuoteCut(text), what)};
  };
  auto bad = [&fail] { return fail("not an RFC 3339 date-time"); };
  size_t i = 0;
  // Reads exactly n digits.
  auto digits = [&](size_t n, int* out) {
    if (i + n > text.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      if (!IsDigit(text[i + k])) return false;
      v = v * 10 + (text[i + k] - '0');
    }
    i += n;
    *out = v;
    return true;
  };
  auto lit = [&](char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, &year) || !lit('-') || !digits(2, &month) || !lit('-') ||
      !digits(2, &day) || !lit('T')) {
    return bad();
  }
  // The hour may have one or two digits. Two were just seen here, so the read can't fail.
  if (i + 1 < text.size() && IsDigit(text[i]) && IsDigit(text[i + 1])) {
    digits(2, &hour);
  } else if (!digits(1, &hour)) {
    return bad();
  }
  if (!lit(':') || !digits(2, &minute) || !lit(':') || !digits(2, &second)) {
    return bad();
  }
  int32_t nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t n = 0;
    while (i < text.size() && IsDigit(text[i])) {
      if (++n > 9) return bad();
      nanos = nanos * 10 + (text[i] - '0');
      ++i;
    }
    if (n == 0) return bad();
    // Scales the digits read to nanoseconds: ".5" is 5 after one digit and 500000000 after eight
    // more steps.
    for (; n < 9; ++n) nanos *= 10;
  }
  int64_t offset = 0;
  if (lit('Z')) {
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    bool neg = text[i++] == '-';
    int oh, om;
    if (!digits(2, &oh) || !lit(':') || !digits(2, &om)) return bad();
    if (oh > 23 || om > 59) return fail("time zone offset out of range");
    // The offset says how far local time is ahead of UTC and is subtracted below: "01:00:00+01:00"
    // gives 3600 - 3600 = 0.
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return bad();
  }
  if (i != text.size()) return bad();
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 ||
      static_cast<unsigned>(day) > DaysIn(year, static_cast<unsigned>(month))) {
    return fail("day out of range");
  }
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  int64_t secs = DaysFromCivil(year, static_cast<unsigned>(month),
                               static_cast<unsigned>(day)) *
                     86400 +
                 hour * 3600 + minute * 60 + second - offset;
  return {{secs, nanos}, nullptr};
}

}  // namespace quarnel::jsonpb
