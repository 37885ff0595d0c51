// Every record of every schema file, filled, written as JSON with each set of
// writer options and read back, keeps its binary encoding.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common.pb.h"
#include "google/protobuf/any.pb.h"
#include "jsontest.pb.h"
#include "types/codec/codec.h"
#include "types/jsonpb/jsonpb.h"

namespace quarnel::jsonpb {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Fills every field of a record from a variant number: singular fields get
// a value, lists two elements (the second a zero value), maps two entries,
// each oneof one member chosen by the variant, sub-records down to a depth.
class Filler {
 public:
  // The variant must not be negative: it indexes the value tables through the remainder operator,
  // which keeps the sign of its left operand in C++.
  Filler(int variant, bool utf8_bytes) : v_(variant), utf8_bytes_(utf8_bytes) {}

  // Walks the descriptor and hands each field to Set or Add, which call back here for sub-records.
  // Well-known types are tried first, so their fields are not walked when FillWellKnown takes
  // them.
  void Fill(Message* m, int depth) {
    const Descriptor* d = m->GetDescriptor();
    if (FillWellKnown(m)) return;
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      // Synthetic oneofs, which stand for proto3 optional fields, are not returned here, so such
      // fields are filled in every variant.
      if (const auto* oneof = f->real_containing_oneof()) {
        // Adding the oneof's index keeps several oneofs in one record from moving in step. Variant
        // 2 with oneof index 1 and three members gives (2 + 1) % 3 = 0, the first member.
        int pick = (v_ + oneof->index()) % oneof->field_count();
        if (oneof->field(pick) != f) continue;
      }
      // Stops the recursion for records that contain themselves. Map fields count as message
      // fields too, so at the limit they stay empty even when their values are scalars, and a
      // oneof whose picked member is a message stays unset.
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
          depth >= kMaxFillDepth) {
        continue;
      }
      if (f->is_map()) {
        // The two entries need different keys, or one would replace the other. Set sees to this by
        // giving value number 1 an offset or a suffix.
        for (int k = 0; k < 2; ++k) {
          Message* e = m->GetReflection()->AddMessage(m, f);
          Set(e, f->message_type()->map_key(), k, depth + 1);
          Set(e, f->message_type()->map_value(), k, depth + 1);
        }
      } else if (f->is_repeated()) {
        Add(m, f, 0, depth);
        Add(m, f, 1, depth);
      } else {
        Set(m, f, 0, depth);
      }
    }
  }

 private:
  static constexpr int kMaxFillDepth = 3;

  // Well-known types get values their text forms can carry: a Value always
  // has a member, durations fit 64-bit nanoseconds, an Any holds a record.
  bool FillWellKnown(Message* m) {
    // Returns true when the record is complete and Fill must leave it alone. Types not named here,
    // such as Struct, ListValue and the wrappers, return false and are filled field by field.
    const Descriptor* d = m->GetDescriptor();
    const Reflection* r = m->GetReflection();
    const std::string& name = d->full_name();
    if (name == "google.protobuf.Value") {
      if (v_ % 2) {
        r->SetString(m, d->FindFieldByName("string_value"), Text(0));
      } else {
        r->SetDouble(m, d->FindFieldByName("number_value"), Real(0));
      }
      return true;
    }
    if (name == "google.protobuf.Duration" ||
        name == "google.protobuf.Timestamp") {
      // Seconds and nanos of a Duration must agree in sign, so both take the same factor. Variant
      // 1 gives -1000000001 seconds and -1000 nanos. Timestamps stay positive.
      bool neg = name == "google.protobuf.Duration" && v_ % 2;
      r->SetInt64(m, d->FindFieldByName("seconds"),
                  (neg ? -1 : 1) * (1000000000 + v_));
      r->SetInt32(m, d->FindFieldByName("nanos"), (neg ? -1 : 1) * 1000 * v_);
      return true;
    }
    if (name == "google.protobuf.Any") {
      ::types::Int64 inner;
      inner.set_data(v_ - 1);
      // The cast relies on the name check above and on the record being of a generated class, as
      // those built from the generated factory are.
      static_cast<google::protobuf::Any*>(m)->PackFrom(inner);
      return true;
    }
    return false;
  }

  // An empty Value or Any has no text form.
  static bool AlwaysFilled(const FieldDescriptor* f) {
    // Only for message fields, since message_type() is null for others. Both callers ask from
    // their message case.
    const std::string& name = f->message_type()->full_name();
    return name == "google.protobuf.Value" || name == "google.protobuf.Any";
  }

  static int EnumValue(const FieldDescriptor* f, int k) {
    const auto* e = f->enum_type();
    // Here k is a position in the enum's declaration, not its number. A position past the end
    // falls back to the first value: asking for 2 in an enum of two values gives position 0.
    return e->value(k < e->value_count() ? k : 0)->number();
  }

  int64_t Int(int k) const {
    static constexpr int64_t kValues[] = {
        -1, 1, std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max(), 300};
    // Variants 0, 1 and 2 give -1, 1 and the 64-bit minimum. In a 32-bit field the cast turns that
    // minimum into 0.
    return k == 1 ? 0 : kValues[(v_ + k) % 5];
  }
  uint64_t Uint(int k) const {
    // Odd variants give all bits set, which the cast in 32-bit fields cuts to the 32-bit maximum.
    // Variant 2 gives 9.
    return k == 1 ? 0
                  : (v_ % 2 ? std::numeric_limits<uint64_t>::max() : 7 + v_);
  }
  std::string Text(int k) const {
    static const char* const kValues[] = {"plain", "<&>\xc3\xa9\n\"\\",
                                          "\xe2\x80\xa8 x"};
    return k == 1 ? "" : kValues[v_ % 3];
  }
  std::string Bytes(int k) const {
    if (k == 1) return "";
    if (utf8_bytes_) return v_ % 2 ? "caf\xc3\xa9 \x01" : "text";
    static const char* const kValues[] = {"\x01\xff", "0x12", "str://x"};
    return kValues[v_ % 3];
  }
  double Real(int k) const {
    static constexpr double kValues[] = {1.5, -0.25, 1e-7, 3.0e38};
    // The largest entry still fits a float, so narrowing it in Set and Add stays finite.
    return k == 1 ? 0 : kValues[v_ % 4];
  }

  // Sets a singular field (or a map entry's key or value) to value number k.
  void Set(Message* m, const FieldDescriptor* f, int k, int depth) {
    const Reflection* r = m->GetReflection();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        // The offset makes the second map key 11 instead of 0. It cannot overflow, because it is
        // nonzero only when Int returns 0.
        r->SetInt32(m, f, static_cast<int32_t>(Int(k) + k * 11));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        r->SetInt64(m, f, Int(k) + k * 11);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        r->SetUInt32(m, f, static_cast<uint32_t>(Uint(k) + k * 11));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        r->SetUInt64(m, f, Uint(k) + k * 11);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        r->SetBool(m, f, k == 0);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        r->SetFloat(m, f, static_cast<float>(Real(k)));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        r->SetDouble(m, f, Real(k));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->SetEnumValue(m, f, EnumValue(f, k == 0 ? 1 : 0));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        // The suffix turns the second map key into "k". Bytes need none, as they cannot be map
        // keys.
        r->SetString(m, f,
                     f->type() == FieldDescriptor::TYPE_BYTES
                         ? Bytes(k)
                         : Text(k) + (k ? "k" : ""));
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (k == 0 || AlwaysFilled(f)) {
          Fill(r->MutableMessage(m, f), depth + 1);
        } else {
          // Reached only for the second entry of a map: the value is present but has no fields
          // set.
          r->MutableMessage(m, f);
        }
        break;
    }
  }

  // Appends one list element. Unlike Set it adds no offset or suffix, since list elements may
  // repeat and the second one is meant to be a true zero value.
  void Add(Message* m, const FieldDescriptor* f, int k, int depth) {
    const Reflection* r = m->GetReflection();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        r->AddInt32(m, f, static_cast<int32_t>(Int(k)));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        r->AddInt64(m, f, Int(k));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        r->AddUInt32(m, f, static_cast<uint32_t>(Uint(k)));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        r->AddUInt64(m, f, Uint(k));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        r->AddBool(m, f, k == 0);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        r->AddFloat(m, f, static_cast<float>(Real(k)));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        r->AddDouble(m, f, Real(k));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->AddEnumValue(m, f, EnumValue(f, k == 0 ? 2 : 0));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        r->AddString(
            m, f,
            f->type() == FieldDescriptor::TYPE_BYTES ? Bytes(k) : Text(k));
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        Message* e = r->AddMessage(m, f);
        // The second element otherwise stays an empty record, which must still come back as an
        // element of the list.
        if (k == 0 || AlwaysFilled(f)) Fill(e, depth + 1);
        break;
      }
    }
  }

  int v_;
  bool utf8_bytes_;
};

std::vector<Marshaler> WriterOptions() {
  // The first set stays as constructed, the next four each turn on one option, and the last turns
  // on all four together.
  std::vector<Marshaler> out(6);
  out[1].EmitDefaults = true;
  out[2].Indent = "  ";
  out[3].OrigName = true;
  out[4].EnumsAsInts = true;
  out[5].EmitDefaults = true;
  out[5].Indent = "\t";
  out[5].OrigName = true;
  out[5].EnumsAsInts = true;
  return out;
}

std::string Encoded(const Message& m) {
  auto [b, err] = codec::Encode(m);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void. After a failure the result is still returned.
  EXPECT_TRUE(err.ok()) << m.GetTypeName() << ": " << err.message();
  return b;
}

// Whether records of this type can hold a map anywhere, whose encoding
// has no fixed entry order.
bool HoldsMap(const Descriptor* d, std::set<const Descriptor*>* seen) {
  // A type already seen returns false, which ends cycles. No map is missed, since the earlier
  // visit reports its own finding up the call chain. The caller must pass an empty set.
  if (!seen->insert(d).second) return false;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->is_map()) return true;
    if (f->message_type() != nullptr && HoldsMap(f->message_type(), seen))
      return true;
  }
  return false;
}

// Writes m with o, reads it back with u, and checks the encoding (the
// fields, where maps make the encoding's order vary).
void RoundTrip(const Message& m, const Marshaler& o, const Unmarshaler& u,
               const std::string& what) {
  auto [text, err] = o.MarshalToString(&m);
  ASSERT_TRUE(err.ok()) << what << ": " << err.message();
  // New() makes an empty record of the same concrete type, owned here.
  std::unique_ptr<Message> back(m.New());
  Error rerr = u.Unmarshal(text, back.get());
  ASSERT_TRUE(rerr.ok()) << what << ": " << rerr.message() << "\n" << text;
  std::set<const Descriptor*> seen;
  if (HoldsMap(m.GetDescriptor(), &seen)) {
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, m))
        << what << "\n"
        << text;
  } else {
    // Comparing inside EXPECT_TRUE keeps raw bytes out of the failure output, which shows the JSON
    // text instead.
    EXPECT_TRUE(Encoded(*back) == Encoded(m)) << what << "\n" << text;
  }
}

constexpr const char* kSchemaFiles[] = {
    "account.proto",   "blockchain.proto",  "common.proto", "db.proto",
    "executor.proto",  "p2p.proto",         "pbft.proto",   "rpc.proto",
    "statistic.proto", "transaction.proto", "wallet.proto", "jsontest.proto",
};

// Forces the schema libraries' generated code to be linked.
const Message* const kLinked[] = {&::types::Int64::default_instance(),
                                  &::jsontest::Scalars::default_instance()};

TEST(RoundTripTest, EveryRecordOfEverySchemaFile) {
  // Using the array here goes with the linking above: the generated pool knows only schema files
  // whose code is in the binary, and FindFileByName returns null for others.
  ASSERT_NE(kLinked[0], nullptr);
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  int records = 0;
  for (const char* name : kSchemaFiles) {
    const auto* file = pool->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    // Counts top-level records only. Nested ones are covered just where a field uses them.
    for (int i = 0; i < file->message_type_count(); ++i) {
      const Descriptor* d = file->message_type(i);
      const Message* proto = factory->GetPrototype(d);
      ++records;
      for (const Marshaler& o : WriterOptions()) {
        // An absent Value is written as null, which reads back as a Value
        // holding null (see SingularValueWrittenAsNull).
        if (!(o.EmitDefaults && d->full_name() == "jsontest.Wkts")) {
          RoundTrip(*proto, o, {}, d->full_name() + " empty");
        }
        // With the empty record this makes 6 * (1 + 3) = 24 round trips for a record, or 22 for
        // jsontest.Wkts, which skips the empty one under the two sets that emit defaults.
        for (int variant = 0; variant < 3; ++variant) {
          std::unique_ptr<Message> m(proto->New());
          Filler(variant, false).Fill(m.get(), 0);
          RoundTrip(*m, o, {},
                    d->full_name() + " variant " + std::to_string(variant));
        }
      }
    }
  }
  // Keeps the test from passing without having checked a record.
  EXPECT_GT(records, 0);
}

TEST(RoundTripTest, Utf8ByteStringsNeedTheOptionBothWays) {
  Marshaler o;
  o.EnableUTF8BytesToString = true;
  Unmarshaler u;
  u.EnableUTF8BytesToString = true;
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  for (const char* name :
       {"transaction.proto", "common.proto", "jsontest.proto"}) {
    const auto* file = pool->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    for (int i = 0; i < file->message_type_count(); ++i) {
      const Descriptor* d = file->message_type(i);
      // Two variants are enough to reach both byte strings, since Bytes chooses by odd or even in
      // this mode.
      for (int variant = 0; variant < 2; ++variant) {
        std::unique_ptr<Message> m(factory->GetPrototype(d)->New());
        Filler(variant, true).Fill(m.get(), 0);
        RoundTrip(*m, o, u, d->full_name() + " utf8");
      }
    }
  }
  // Text that looks like hex or "str://" reads back changed.
  ::types::Reply r;
  r.set_msg("0x6f6b");
  auto [text, err] = o.MarshalToString(&r);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(text, R"({"msg":"0x6f6b"})");
  ::types::Reply back;
  ASSERT_TRUE(u.Unmarshal(text, &back).ok());
  // The reader took the text as hex: 6f is "o" and 6b is "k".
  EXPECT_EQ(back.msg(), "ok");
  // Without the option on the reading side, text fails.
  r.set_msg("ok");
  EXPECT_EQ(Unmarshal(o.MarshalToString(&r).value, &back), ErrBytesFormat);
}

TEST(RoundTripTest, SingularValueWrittenAsNull) {
  Marshaler o;
  o.EmitDefaults = true;
  ::jsontest::Wkts w;
  auto [text, err] = o.MarshalToString(&w);
  ASSERT_TRUE(err.ok());
  ::jsontest::Wkts back;
  ASSERT_TRUE(Unmarshal(text, &back).ok());
  EXPECT_TRUE(back.has_val());
  EXPECT_TRUE(back.val().has_null_value());
  // With the value removed the records must match, which shows that no other field changed on the
  // way.
  back.clear_val();
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(back, w));
}

TEST(RoundTripTest, WellKnownTypes) {
  ::jsontest::Wkts w;
  ::types::Int64 inner;
  inner.set_data(-5);
  w.mutable_any()->set_type_url("type.googleapis.com/types.Int64");
  // Packs by hand with the codec, where Filler uses PackFrom.
  w.mutable_any()->set_value(Encoded(inner));
  w.mutable_dur()->set_seconds(-3);
  w.mutable_dur()->set_nanos(-1000);
  w.mutable_ts()->set_seconds(253402300799);
  w.mutable_ts()->set_nanos(10);
  auto& f = *w.mutable_st()->mutable_fields();
  f["n"].set_number_value(-0.5);
  f["s"].set_string_value("<x>");
  f["l"].mutable_list_value()->add_values()->set_bool_value(false);
  // Calling the mutable accessor is enough to select the member, giving an empty struct rather
  // than an unset Value.
  f["o"].mutable_struct_value();
  f["z"].set_null_value({});
  w.mutable_lv()->add_values()->set_number_value(1e300);
  w.mutable_val()->mutable_struct_value();
  w.mutable_i64v()->set_value(std::numeric_limits<int64_t>::min());
  // A double cannot hold this number exactly, so it survives only if no step goes through one.
  w.mutable_u64v()->set_value(std::numeric_limits<uint64_t>::max());
  // Present but zero, which must stay distinct from an absent wrapper.
  w.mutable_i32v();
  w.mutable_u32v()->set_value(1);
  w.mutable_bv()->set_value(true);
  w.mutable_sv()->set_value("s");
  w.mutable_byv();
  // JSON has no number literal for infinity.
  w.mutable_dv()->set_value(std::numeric_limits<double>::infinity());
  w.mutable_fv()->set_value(0.1f);
  google::protobuf::Any* a = w.add_anys();
  a->PackFrom(w.dur());
  // An Any within an Any. The pointer stays valid while the list grows, because repeated message
  // elements are allocated separately and do not move.
  w.add_anys()->PackFrom(*a);
  w.add_vals()->set_null_value({});
  w.add_vals()->set_string_value("");
  for (const Marshaler& o : WriterOptions()) RoundTrip(w, o, {}, "Wkts");
}

}  // namespace
}  // namespace quarnel::jsonpb
