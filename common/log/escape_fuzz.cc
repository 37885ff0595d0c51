// Any bytes as a value or a key of a record must format without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/log/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  quarnel::log::Record r;
  r.Lvl = quarnel::log::LvlInfo;
  r.Msg = s;
  r.Ctx = {quarnel::log::ToValue(s), quarnel::log::ToValue(s),
           quarnel::log::ToValue("k")};
  quarnel::log::LogfmtFormat()(r);
  quarnel::log::TerminalFormat()(r);
  return 0;
}
