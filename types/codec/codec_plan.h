// Per-record-type tables that the codec, the text form and the record
// operations walk instead of asking the descriptor each time. Internal to
// quarnel_codec.
#ifndef QUARNEL_TYPES_CODEC_CODEC_PLAN_H_
#define QUARNEL_TYPES_CODEC_CODEC_PLAN_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace quarnel::codec::internal {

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

// A field of a busy generated record type read and written through its
// generated accessors, which the exact paths use in place of reflection for
// records of that type. Set only for singular numbers, texts and byte
// strings outside oneofs, singular sub-records and lists of sub-records
// (the functions a kind does not use are null).
struct FieldAccess {
  // A number's value as the wire carries it; 0 when absent.
  uint64_t (*bits)(const Message& m);
  void (*set_bits)(Message* m, uint64_t bits);
  const std::string& (*bytes)(const Message& m);
  void (*set_bytes)(Message* m, std::string_view v);
  // A singular sub-record, or null when absent.
  const Message* (*sub)(const Message& m);
  Message* (*mutable_sub)(Message* m);
  int (*count)(const Message& m);
  const Message& (*sub_at)(const Message& m, int i);
  Message* (*add_sub)(Message* m);
};

// The busiest generated record types, whose records the exact paths write
// in one call per record through their generated accessors (see
// Plan::typed).
enum class TypedRecord : uint8_t {
  kNone,
  kTransaction,
  kSignature,
  kTransactions,
  kBlock,
};

// Wire bits of a number as the generated accessors give it.
template <typename T>
uint64_t WireBits(T v) {
  // A negative int32 is written as its 64-bit two's complement.
  if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  } else {
    return static_cast<uint64_t>(v);
  }
}

// Steps of the text check over an encoding, by one-byte tag. The first four
// equal the wire types they skip.
enum TagAction : uint8_t {
  kSkipVarint = 0,
  kSkipFixed64 = 1,
  kSkipBytes = 2,
  kSkipFixed32 = 5,
  kCheckText = 6,
  kCheckSub = 7,
  kOther = 8,          // groups and anything unexpected
  kPackedVarints = 9,  // a packed list of varints
  kOneofSub = 10,      // a sub-record that is a oneof member
};

struct FieldPlan {
  const FieldDescriptor* field = nullptr;
  int number = 0;
  FieldDescriptor::Type type = FieldDescriptor::TYPE_INT32;
  int wire = kVarint;  // wire type of one value
  bool repeated = false;
  bool packed = false;     // a repeated number list written packed
  bool packable = false;   // a repeated number list (either form read)
  bool text = false;       // a string field: its bytes must be UTF-8
  bool unchecked = false;  // a text that generated parsing does not check
  bool message = false;
  bool in_oneof = false;
  int oneof_index = -1;       // the oneof's index in its record, if in one
  const Plan* sub = nullptr;  // for message fields
  // The generated accessors, for a few record types (see FieldAccess).
  const FieldAccess* access = nullptr;
  std::string tag;          // encoded tag of one value
  std::string packed_tag;   // encoded tag of the packed form
  std::string member_name;  // "To" for `to`, as encoding errors name it
};

struct Plan {
  const Descriptor* desc = nullptr;
  // The reflection of the generated type, or null for a type outside the
  // generated pool. Cached because asking a record for it costs a
  // once-guard on every call.
  const google::protobuf::Reflection* refl = nullptr;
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
  // What the text check over an encoding does at each one-byte tag (see
  // TagAction), and the field it concerns.
  uint8_t tag_action[128] = {};
  uint8_t tag_field[128] = {};
  // The same for the check of input before generated parsing, which visits
  // every sub-record and every varint.
  uint8_t wire_action[128] = {};
  uint8_t wire_field[128] = {};
  // For a few generated types: the typed code that writes a record of the
  // generated type itself, set only where the fields in encoding order are
  // exactly those that code writes, each with its FieldAccess (checked when
  // the plan is built, so a schema change falls back to the field walk).
  TypedRecord typed = TypedRecord::kNone;
  std::vector<int> dense;  // field number -> index in fields, -1 if none
  std::unordered_map<int, int> sparse;  // numbers beyond dense
  std::atomic<bool> older{false};
  // Generated serialization writes the same bytes for every record
  // reachable from this type (no oneof member numbered below a plain field,
  // no map).
  bool fast_encode = false;
  // Generated parsing reads the same values (no oneof reachable, no map).
  bool fast_decode = false;
  // Generated serialization writes the right fields, only with oneof
  // members before plain fields numbered above them (no map or group
  // reachable): the codec writes through it and then moves each such member
  // behind the plain fields, planned by this record's field numbers.
  bool planned_encode = false;
  // This record's own oneof members are numbered below a plain field.
  bool reorder = false;
  // Generated parsing reads the same values provided that no oneof gets a
  // sub-record member twice in one record (which it would merge where this
  // system replaces); the walk over the input before it rules that out. No
  // map or group reachable. Holds wherever fast_decode holds.
  bool planned_decode = false;
  // Some record reachable from this type has a text field.
  bool may_hold_text = false;
  // For a few generated types: whether every text they reach is UTF-8, read
  // through the generated accessors (only for records of the generated
  // type itself).
  bool (*typed_text_check)(const Message& m) = nullptr;
  // Some reachable text field is of a proto2 file, which generated parsing
  // does not check for UTF-8.
  bool unchecked_text = false;
  // Some reachable enum field is of a proto2 file: generated parsing keeps
  // a value outside the enum as an unknown field.
  bool closed_enum = false;
  // Some reachable record is of the older form, whose unknown fields
  // generated parsing would keep.
  std::atomic<bool> reaches_older{false};
  // Some reachable record of the newer form has a text field: only then
  // can encoding find an invalid text.
  std::atomic<bool> checked_text{false};
  // Whether a one-byte tag is a known field with a wire type it reads
  // (for the older form, whose other fields are dropped).
  bool wire_known[128] = {};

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

// Bytes of the varint encoding of v (1 to 10).
inline size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// The plan of a record type; built on first use, kept for the process.
const Plan* GetPlan(const Descriptor* d);

// The plan of m's type. *generated tells whether m is of a generated type,
// whose records (sub-records included) all have plan->refl as reflection.
const Plan* PlanOf(const Message& m, bool* generated);

// The reflection of m, given its plan and whether it is generated.
inline const google::protobuf::Reflection* ReflectionOf(const Plan& p,
                                                        const Message& m,
                                                        bool generated) {
  return generated ? p.refl : m.GetReflection();
}

// "types.Transaction": the registered name, or the full schema name of a
// type that was never registered.
std::string RecordName(const Message& m);

// Encoding of an unknown-field set, as the encoder writes it.
size_t UnknownSize(const UnknownFieldSet& u);
void AppendUnknown(const UnknownFieldSet& u, std::string* out);

// The exact paths, for tests that prove the generated paths equal to them.
Result<std::string> EncodeSlow(const Message& m);
Error DecodeSlow(std::string_view data, Message* m);

}  // namespace quarnel::codec::internal

#endif  // QUARNEL_TYPES_CODEC_CODEC_PLAN_H_
