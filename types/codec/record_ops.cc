// Record equality, merging and discarding of unknown fields.

#include <google/protobuf/reflection.h>

#include "base/quote.h"
#include "base/stop.h"
#include "types/codec/codec.h"
#include "types/codec/codec_plan.h"

namespace quarnel::codec {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;
using google::protobuf::UnknownFieldSet;
using internal::AppendUnknown;
using internal::FieldPlan;
using internal::GetPlan;
using internal::Plan;

// Flattens an unknown set through AppendUnknown so that EqualRecords can compare two sets with a
// plain string ==. The order of the fields therefore counts: 16 followed by 17 differs from 17
// followed by 16.
std::string UnknownBytes(const UnknownFieldSet& u) {
  std::string s;
  AppendUnknown(u, &s);
  return s;
}

// Declared ahead because the two functions call each other: EqualRecords hands each field to
// EqualValue, which comes back here for sub-records.
bool EqualRecords(const Plan& p, const Message& a, const Message& b);

// One value of a field on both sides; index < 0 for a singular field.
bool EqualValue(const FieldPlan& fp, const Reflection* ra, const Message& a,
                const Reflection* rb, const Message& b, int index) {
  // This one descriptor is passed to both reflections, so a and b must share the same message
  // descriptor. Equal checks that once at the top, and sub-records follow from it.
  const FieldDescriptor* f = fp.field;
  // Index 0 is a real list element, so only a negative index selects the singular accessors.
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return rep ? ra->GetRepeatedInt32(a, f, index) ==
                       rb->GetRepeatedInt32(b, f, index)
                 : ra->GetInt32(a, f) == rb->GetInt32(b, f);
    case FieldDescriptor::CPPTYPE_INT64:
      return rep ? ra->GetRepeatedInt64(a, f, index) ==
                       rb->GetRepeatedInt64(b, f, index)
                 : ra->GetInt64(a, f) == rb->GetInt64(b, f);
    case FieldDescriptor::CPPTYPE_UINT32:
      return rep ? ra->GetRepeatedUInt32(a, f, index) ==
                       rb->GetRepeatedUInt32(b, f, index)
                 : ra->GetUInt32(a, f) == rb->GetUInt32(b, f);
    case FieldDescriptor::CPPTYPE_UINT64:
      return rep ? ra->GetRepeatedUInt64(a, f, index) ==
                       rb->GetRepeatedUInt64(b, f, index)
                 : ra->GetUInt64(a, f) == rb->GetUInt64(b, f);
    case FieldDescriptor::CPPTYPE_BOOL:
      return rep ? ra->GetRepeatedBool(a, f, index) ==
                       rb->GetRepeatedBool(b, f, index)
                 : ra->GetBool(a, f) == rb->GetBool(b, f);
    // Floats and doubles use the language's ==. A NaN differs from everything, another NaN
    // included, while 0.0 and -0.0 in a list match.
    case FieldDescriptor::CPPTYPE_FLOAT:
      return rep ? ra->GetRepeatedFloat(a, f, index) ==
                       rb->GetRepeatedFloat(b, f, index)
                 : ra->GetFloat(a, f) == rb->GetFloat(b, f);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return rep ? ra->GetRepeatedDouble(a, f, index) ==
                       rb->GetRepeatedDouble(b, f, index)
                 : ra->GetDouble(a, f) == rb->GetDouble(b, f);
    // Enums are compared by number, so a value that the enum does not define still compares like
    // any other.
    case FieldDescriptor::CPPTYPE_ENUM:
      return rep ? ra->GetRepeatedEnumValue(a, f, index) ==
                       rb->GetRepeatedEnumValue(b, f, index)
                 : ra->GetEnumValue(a, f) == rb->GetEnumValue(b, f);
    case FieldDescriptor::CPPTYPE_STRING: {
      // A record holds no null byte string, so "null equals empty" is
      // plain content equality here.
      std::string sa, sb;
      // The accessors return a reference either to the stored string or to the scratch buffer. The
      // buffers must outlive the comparison, and each side needs its own: with a shared one both
      // references could name the same string.
      return rep ? ra->GetRepeatedStringReference(a, f, index, &sa) ==
                       rb->GetRepeatedStringReference(b, f, index, &sb)
                 : ra->GetStringReference(a, f, &sa) ==
                       rb->GetStringReference(b, f, &sb);
    }
    // The plan of a message field must carry a sub plan, since it is dereferenced without a check.
    // The recursion compares the sub-records' own unknown fields too.
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return rep ? EqualRecords(*fp.sub, ra->GetRepeatedMessage(a, f, index),
                                rb->GetRepeatedMessage(b, f, index))
                 : EqualRecords(*fp.sub, ra->GetMessage(a, f),
                                rb->GetMessage(b, f));
  }
  // Reached only if the type matches no case above; such a field counts as different.
  return false;
}

// Walks the plan's fields and stops at the first difference, then compares the unknown fields of
// this level.
bool EqualRecords(const Plan& p, const Message& a, const Message& b) {
  // Each side's own reflection: a generated record and a dynamic one of the
  // same schema lay their fields out differently.
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  for (const FieldPlan& fp : p.fields) {
    const FieldDescriptor* f = fp.field;
    if (fp.repeated) {
      // Equal sizes are settled first, which keeps every index in the loop valid on both sides.
      const int n = ra->FieldSize(a, f);
      if (n != rb->FieldSize(b, f)) return false;
      for (int i = 0; i < n; ++i) {
        if (!EqualValue(fp, ra, a, rb, b, i)) return false;
      }
      // Lists must not fall through to HasField, which protobuf allows on singular fields only.
      continue;
    }
    // Presence matters for sub-records and oneof members; for plain
    // scalars it follows from the value.
    const bool ha = ra->HasField(a, f);
    if (ha != rb->HasField(b, f)) return false;
    // Two absent fields match without being read. Reading them would compare default sub-records,
    // and for a type that contains itself that recursion would not end.
    if (ha && !EqualValue(fp, ra, a, rb, b, -1)) return false;
  }
  const UnknownFieldSet& ua = ra->GetUnknownFields(a);
  const UnknownFieldSet& ub = rb->GetUnknownFields(b);
  if (ua.empty() && ub.empty()) return true;
  return UnknownBytes(ua) == UnknownBytes(ub);
}

// Appends lists, overwrites present singular values, descends into sub-records and replaces
// unknown fields. Both records need the plan's descriptor, and dst must not be src. Reads go
// through the source's reflection and writes through the target's, because one may be generated
// and the other dynamic.
void MergeRecords(const Plan& p, Message* dst, const Message& src) {
  const Reflection* r = src.GetReflection();
  const Reflection* d = dst->GetReflection();
  for (const FieldPlan& fp : p.fields) {
    const FieldDescriptor* f = fp.field;
    if (fp.repeated) {
      const int n = r->FieldSize(src, f);
      for (int i = 0; i < n; ++i) {
        switch (f->cpp_type()) {
          case FieldDescriptor::CPPTYPE_INT32:
            d->AddInt32(dst, f, r->GetRepeatedInt32(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_INT64:
            d->AddInt64(dst, f, r->GetRepeatedInt64(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_UINT32:
            d->AddUInt32(dst, f, r->GetRepeatedUInt32(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_UINT64:
            d->AddUInt64(dst, f, r->GetRepeatedUInt64(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_BOOL:
            d->AddBool(dst, f, r->GetRepeatedBool(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_FLOAT:
            d->AddFloat(dst, f, r->GetRepeatedFloat(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_DOUBLE:
            d->AddDouble(dst, f, r->GetRepeatedDouble(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_ENUM:
            d->AddEnumValue(dst, f, r->GetRepeatedEnumValue(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_STRING:
            d->AddString(dst, f, r->GetRepeatedString(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_MESSAGE:
            // AddMessage appends an empty element and the recursion fills it, which gives a deep
            // copy. Elements are not paired by index: one log merged into a list of one gives two
            // logs.
            MergeRecords(*fp.sub, d->AddMessage(dst, f),
                         r->GetRepeatedMessage(src, f, i));
            break;
        }
      }
      continue;
    }
    // A plain scalar at zero counts as absent, so the target keeps its own value: nonce 2 merged
    // with nonce 0 stays 2. A oneof member set to zero is present and does get copied.
    if (!r->HasField(src, f)) continue;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        d->SetInt32(dst, f, r->GetInt32(src, f));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        d->SetInt64(dst, f, r->GetInt64(src, f));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        d->SetUInt32(dst, f, r->GetUInt32(src, f));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        d->SetUInt64(dst, f, r->GetUInt64(src, f));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        d->SetBool(dst, f, r->GetBool(src, f));
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        d->SetFloat(dst, f, r->GetFloat(src, f));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        d->SetDouble(dst, f, r->GetDouble(src, f));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        d->SetEnumValue(dst, f, r->GetEnumValue(src, f));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        d->SetString(dst, f, r->GetString(src, f));
        break;
      // MutableMessage creates the sub-record if the target has none, so a present but empty
      // source sub-record still becomes present in the target.
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // The same oneof member is merged into; another one is replaced
        // (the mutable accessor clears a different member first).
        MergeRecords(*fp.sub, d->MutableMessage(dst, f), r->GetMessage(src, f));
        break;
    }
  }
  const UnknownFieldSet& u = r->GetUnknownFields(src);
  if (!u.empty()) {
    UnknownFieldSet* du = d->MutableUnknownFields(dst);
    // Clearing first makes this a replacement, not an append: a target with field 15 and a source
    // with field 16 end up with 16 alone. A source without unknown fields leaves the target's in
    // place.
    du->Clear();
    du->MergeFrom(u);
  }
}

}  // namespace

bool Equal(const Message* a, const Message* b) {
  // With at least one null, the pointers are equal only when both are null.
  if (a == nullptr || b == nullptr) return a == b;
  // Descriptors are compared by address, since the plan and its field descriptors fit one
  // descriptor only. A dynamic record built from the generated descriptor passes.
  if (a->GetDescriptor() != b->GetDescriptor()) return false;
  // Besides saving the walk, this makes a record that holds a NaN equal to itself, though not to a
  // copy.
  if (a == b) return true;
  return EqualRecords(*GetPlan(a->GetDescriptor()), *a, *b);
}

// The target must not be null, as it is dereferenced at once. The type check comes before any
// write, so a mismatch leaves it unchanged.
void Merge(Message* dst, const Message& src) {
  if (dst->GetDescriptor() != src.GetDescriptor()) {
    Panicf("proto.Merge({}, {}) type mismatch",
           RecordTypeName(dst->GetDescriptor()->name()),
           RecordTypeName(src.GetDescriptor()->name()));
  }
  if (dst == &src) {
    // Merging a record into itself doubles its lists; work from a copy.
    std::unique_ptr<Message> copy(src.New());
    // The copy also protects unknown fields: if both sides were one record, clearing the target's
    // set would empty the source's before it was read.
    copy->CopyFrom(src);
    MergeRecords(*GetPlan(src.GetDescriptor()), dst, *copy);
    return;
  }
  MergeRecords(*GetPlan(src.GetDescriptor()), dst, src);
}

// Null is accepted and ignored. The protobuf call also reaches sub-records and list elements, at
// any depth.
void DiscardUnknown(Message* m) {
  if (m != nullptr) m->DiscardUnknownFields();
}

}  // namespace quarnel::codec
