// Reads arbitrary text as JSON into records of several types. The first
// byte picks the record type and the options. What was read and could be
// written must read again (byte strings written as text may read back as
// hex, so that check is off with the UTF-8 option).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/init.h"
#include "blockchain.pb.h"
#include "common.pb.h"
#include "executor.pb.h"
#include "google/protobuf/any.pb.h"
#include "google/protobuf/struct.pb.h"
#include "jsontest.pb.h"
#include "jsontest2.pb.h"
#include "transaction.pb.h"
#include "types/jsonpb/jsonpb.h"

namespace {

std::unique_ptr<google::protobuf::Message> NewRecord(uint8_t pick) {
  switch (pick % 12) {
    case 0:
      return std::make_unique<::types::Transaction>();
    case 1:
      return std::make_unique<::types::Block>();
    case 2:
      return std::make_unique<::types::ConfigItem>();
    case 3:
      return std::make_unique<::types::Reply>();
    case 4:
      return std::make_unique<::types::Receipt>();
    case 5:
      return std::make_unique<::jsontest::Nested>();
    case 6:
      return std::make_unique<::jsontest::Scalars>();
    case 7:
      return std::make_unique<::jsontest::Wkts>();
    case 8:
      return std::make_unique<google::protobuf::Value>();
    case 9:
      return std::make_unique<google::protobuf::Any>();
    case 10:
      return std::make_unique<::jsontest::Strict>();
    default:
      return std::make_unique<::jsontest::Extendable>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  quarnel::jsonpb::Unmarshaler u;
  u.AllowUnknownFields = (pick & 0x10) != 0;
  u.EnableUTF8BytesToString = (pick & 0x20) != 0;
  auto m = NewRecord(pick);
  if (!u.Unmarshal(text, m.get()).ok()) return 0;

  quarnel::jsonpb::Marshaler w;
  w.EmitDefaults = (pick & 0x40) != 0;
  w.EnableUTF8BytesToString = u.EnableUTF8BytesToString;
  if ((pick & 0x80) != 0) w.Indent = " ";
  auto [out, err] = w.MarshalToString(m.get());
  if (!err.ok()) return 0;  // e.g. a null read at the deepest level wrote as {}
  auto again = NewRecord(pick);
  if (!u.Unmarshal(out, again.get()).ok() && !u.EnableUTF8BytesToString) {
    __builtin_trap();
  }
  return 0;
}
