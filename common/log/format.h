// Log records and the two line formats.
#ifndef QUARNEL_COMMON_LOG_FORMAT_H_
#define QUARNEL_COMMON_LOG_FORMAT_H_

#include <functional>
#include <string>
#include <vector>

#include "common/log/value.h"

namespace quarnel::log {

// The names under which the key=value format writes time, message and
// level.
struct RecordKeyNames {
  std::string Time = "t";
  std::string Msg = "msg";
  std::string Lvl = "lvl";
};

struct Record {
  TimePoint Time;
  log::Lvl Lvl = LvlDebug;
  std::string Msg;
  // key, value, key, value ...
  std::vector<Value> Ctx;
  // Return address into the code that called the logging operation.
  const void* Call = nullptr;
  RecordKeyNames KeyNames;
};

// Turns a record into one line of bytes.
using Format = std::function<std::string(const Record&)>;

// t=... lvl=... msg=... followed by the record's items.
Format LogfmtFormat();
// Coloured level, [month-day|hour:minute:second], message, items.
Format TerminalFormat();

// Appends the pairs of ctx as key=value separated by blanks and ends the
// line. With colour > 0 keys are wrapped in that terminal colour. A key
// that is not text is written as kErrorKey with the key itself as value.
void AppendPairs(std::string* out, const std::vector<Value>& ctx, int colour);

}  // namespace quarnel::log

#endif  // QUARNEL_COMMON_LOG_FORMAT_H_
