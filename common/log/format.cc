/*
 * Renders a log record as one line, either as plain key=value text or as a coloured terminal line.
 * Both formatters write their own head and then hand the record's items to AppendPairs, which also
 * ends the line. A colour of 0 selects plain keys throughout.
 */
#include "common/log/format.h"

#include <cctype>
#include <ctime>

namespace quarnel::log {
namespace {

constexpr size_t kTermMsgJust = 40;

void AppendPair(std::string* out, std::string_view key, const std::string& v,
                int colour) {
  if (colour > 0) {
    fmt::format_to(std::back_inserter(*out), "\x1b[{}m{}\x1b[0m={}", colour,
                   key, v);
  } else {
    out->append(key);
    out->push_back('=');
    out->append(v);
  }
}

void AppendItem(std::string* out, const Value& key, const Value& value,
                int colour) {
  // When the key is not text, the value paired with it is not written.
  if (const std::string* k = key.text()) {
    AppendPair(out, *k, FormatValue(value), colour);
  } else {
    AppendPair(out, kErrorKey, FormatValue(key), colour);
  }
}

int LevelColour(Lvl l) {
  switch (l) {
    case LvlCrit:
      return 35;
    case LvlError:
      return 31;
    case LvlWarn:
      return 33;
    case LvlInfo:
      return 32;
    case LvlDebug:
      return 36;
  }
  // Reached for a level outside the cases; 0 makes AppendPair leave the keys plain.
  return 0;
}

std::string TermTime(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  // The time is shown in the local zone; tm_mon counts from 0, hence the 1 added below.
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:02}-{:02}|{:02}:{:02}:{:02}", tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void AppendPairs(std::string* out, const std::vector<Value>& ctx, int colour) {
  // Stands in for the missing value when ctx has an odd length: with three entries, ctx[2] is
  // paired with it.
  static const Value kNil;
  for (size_t i = 0; i < ctx.size(); i += 2) {
    if (i != 0) out->push_back(' ');
    AppendItem(out, ctx[i], i + 1 < ctx.size() ? ctx[i + 1] : kNil, colour);
  }
  out->push_back('\n');
}

Format LogfmtFormat() {
  return [](const Record& r) {
    std::string out;
    out.reserve(128);
    AppendPair(&out, r.KeyNames.Time, FormatTime(r.Time), 0);
    out.push_back(' ');
    AppendPair(&out, r.KeyNames.Lvl, EscapeString(String(r.Lvl)), 0);
    out.push_back(' ');
    AppendPair(&out, r.KeyNames.Msg, EscapeString(r.Msg), 0);
    // AppendPairs puts blanks only between pairs, so the one before the first pair is added here,
    // and a record without items gets no trailing blank.
    if (!r.Ctx.empty()) out.push_back(' ');
    AppendPairs(&out, r.Ctx, 0);
    return out;
  };
}

Format TerminalFormat() {
  return [](const Record& r) {
    std::string lvl(String(r.Lvl));
    for (char& c : lvl) c = static_cast<char>(std::toupper(c));
    int colour = LevelColour(r.Lvl);
    std::string out = fmt::format("\x1b[{}m{}\x1b[0m[{}] {} ", colour, lvl,
                                  TermTime(r.Time), r.Msg);
    // Aligns the items of short messages: a 5-byte message gets 35 blanks besides the one already
    // written. The size test also keeps the unsigned subtraction from wrapping.
    if (!r.Ctx.empty() && r.Msg.size() < kTermMsgJust) {
      out.append(kTermMsgJust - r.Msg.size(), ' ');
    }
    AppendPairs(&out, r.Ctx, colour);
    return out;
  };
}

}  // namespace quarnel::log
