// Per-record-type tables that the codec, the text form and the record
// operations walk instead of asking the descriptor each time. Internal to
// quarnel_records.
#ifndef QUARNEL_TYPES_CODEC_PLAN_H_
#define QUARNEL_TYPES_CODEC_PLAN_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace quarnel::types::codec_internal {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::UnknownFieldSet;

// Sub-records may nest this deep below the record being decoded (groups in
// unknown fields count as well); deeper input is refused rather than risk
// the stack.
inline constexpr int kMaxDepth = 100;

// The largest field number the wire format allows.
inline constexpr uint64_t kMaxFieldNumber = (uint64_t{1} << 29) - 1;

enum WireType : int {
  kVarint = 0,
  kFixed64 = 1,
  kBytes = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

struct Plan;

struct FieldPlan {
  const FieldDescriptor* field = nullptr;
  int number = 0;
  FieldDescriptor::Type type = FieldDescriptor::TYPE_INT32;
  int wire = kVarint;  // wire type of one value
  bool repeated = false;
  bool packed = false;    // a repeated number list written packed
  bool packable = false;  // a repeated number list (either form read)
  bool text = false;      // a string field: its bytes must be UTF-8
  bool message = false;
  bool in_oneof = false;
  const Plan* sub = nullptr;  // for message fields
  std::string tag;            // encoded tag of one value
  std::string packed_tag;     // encoded tag of the packed form
  std::string member_name;    // "To" for `to`, as encoding errors name it
};

struct Plan {
  const Descriptor* desc = nullptr;
  // Encoding order: plain fields by ascending number, then oneof members by
  // ascending number.
  std::vector<FieldPlan> fields;
  // Declaration order, for the text form.
  std::vector<const FieldPlan*> declared;
  // Fields that the UTF-8 check visits (texts, and sub-records that may hold
  // texts) in encoding order.
  std::vector<const FieldPlan*> text_walk;
  // Texts and every sub-record field, in encoding order: what the check
  // after a generated parse visits.
  std::vector<const FieldPlan*> clean_walk;
  std::vector<int> dense;  // field number -> index in fields, -1 if none
  std::unordered_map<int, int> sparse;  // numbers beyond dense
  std::atomic<bool> older{false};
  // Generated serialization writes the same bytes for every record
  // reachable from this type (no oneof member numbered below a plain field,
  // no map).
  bool fast_encode = false;
  // Generated parsing reads the same values (no oneof reachable, no map).
  bool fast_decode = false;
  // Some record reachable from this type has a text field.
  bool may_hold_text = false;

  const FieldPlan* Find(uint64_t number) const {
    if (number < dense.size()) {
      int i = dense[number];
      return i < 0 ? nullptr : &fields[i];
    }
    if (sparse.empty()) return nullptr;
    auto it = sparse.find(static_cast<int>(number));
    return it == sparse.end() ? nullptr : &fields[it->second];
  }
};

// The plan of a record type; built on first use, kept for the process.
const Plan* GetPlan(const Descriptor* d);

// "types.Transaction": the registered name, or the full schema name of a
// type that was never registered.
std::string RecordName(const Message& m);

// Go-style member name of a schema field name: "groupCount" -> "GroupCount",
// "asset_exec" -> "AssetExec", "p2pversion" -> "P2Pversion".
std::string MemberName(std::string_view schema_name);

bool ValidUtf8(std::string_view s);

// Encoding of an unknown-field set, as the encoder writes it.
size_t UnknownSize(const UnknownFieldSet& u);
void AppendUnknown(const UnknownFieldSet& u, std::string* out);

// The exact paths, for tests that prove the generated paths equal to them.
Result<std::string> EncodeSlow(const Message& m);
Error DecodeSlow(std::string_view data, Message* m);

}  // namespace quarnel::types::codec_internal

#endif  // QUARNEL_TYPES_CODEC_PLAN_H_
