// Record equality, merging and discarding of unknown fields.

#include <google/protobuf/reflection.h>

#include "base/quote.h"
#include "base/stop.h"
#include "types/codec.h"
#include "types/codec_plan.h"

namespace quarnel::types {
namespace {

using codec_internal::AppendUnknown;
using codec_internal::FieldPlan;
using codec_internal::GetPlan;
using codec_internal::Plan;
using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;
using google::protobuf::UnknownFieldSet;

std::string UnknownBytes(const UnknownFieldSet& u) {
  std::string s;
  AppendUnknown(u, &s);
  return s;
}

// Declared ahead because the two functions recurse into each other: EqualValue needs this one for
// sub-records, and this one needs EqualValue for field values.
bool EqualRecords(const Plan& p, const Message& a, const Message& b);

// One value of a field on both sides; index < 0 for a singular field.
bool EqualValue(const FieldPlan& fp, const Reflection* r, const Message& a,
                const Message& b, int index) {
  const FieldDescriptor* f = fp.field;
  // An index of 0 or more picks the repeated accessors, -1 the singular ones. Protobuf reflection
  // aborts on an accessor that does not fit the field's label or type, so this flag must agree
  // with the field.
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return rep ? r->GetRepeatedInt32(a, f, index) ==
                       r->GetRepeatedInt32(b, f, index)
                 : r->GetInt32(a, f) == r->GetInt32(b, f);
    case FieldDescriptor::CPPTYPE_INT64:
      return rep ? r->GetRepeatedInt64(a, f, index) ==
                       r->GetRepeatedInt64(b, f, index)
                 : r->GetInt64(a, f) == r->GetInt64(b, f);
    case FieldDescriptor::CPPTYPE_UINT32:
      return rep ? r->GetRepeatedUInt32(a, f, index) ==
                       r->GetRepeatedUInt32(b, f, index)
                 : r->GetUInt32(a, f) == r->GetUInt32(b, f);
    case FieldDescriptor::CPPTYPE_UINT64:
      return rep ? r->GetRepeatedUInt64(a, f, index) ==
                       r->GetRepeatedUInt64(b, f, index)
                 : r->GetUInt64(a, f) == r->GetUInt64(b, f);
    case FieldDescriptor::CPPTYPE_BOOL:
      return rep ? r->GetRepeatedBool(a, f, index) ==
                       r->GetRepeatedBool(b, f, index)
                 : r->GetBool(a, f) == r->GetBool(b, f);
    case FieldDescriptor::CPPTYPE_FLOAT:
      // Compared with ==, here and for doubles, so a NaN differs from a NaN: two separate records
      // that both hold one are unequal. Equal's pointer check still makes such a record equal to
      // itself.
      return rep ? r->GetRepeatedFloat(a, f, index) ==
                       r->GetRepeatedFloat(b, f, index)
                 : r->GetFloat(a, f) == r->GetFloat(b, f);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return rep ? r->GetRepeatedDouble(a, f, index) ==
                       r->GetRepeatedDouble(b, f, index)
                 : r->GetDouble(a, f) == r->GetDouble(b, f);
    case FieldDescriptor::CPPTYPE_ENUM:
      return rep ? r->GetRepeatedEnumValue(a, f, index) ==
                       r->GetRepeatedEnumValue(b, f, index)
                 : r->GetEnumValue(a, f) == r->GetEnumValue(b, f);
    case FieldDescriptor::CPPTYPE_STRING: {
      // A record holds no null byte string, so "null equals empty" is
      // plain content equality here.
      std::string sa, sb;
      // Each side needs its own scratch string: a returned reference may point into it, and both
      // references are alive during the comparison.
      return rep ? r->GetRepeatedStringReference(a, f, index, &sa) ==
                       r->GetRepeatedStringReference(b, f, index, &sb)
                 : r->GetStringReference(a, f, &sa) ==
                       r->GetStringReference(b, f, &sb);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return rep ? EqualRecords(*fp.sub, r->GetRepeatedMessage(a, f, index),
                                r->GetRepeatedMessage(b, f, index))
                 : EqualRecords(*fp.sub, r->GetMessage(a, f),
                                r->GetMessage(b, f));
  }
  return false;
}

// Compares known fields first and stops at the first difference; unknown fields, which have to be
// encoded, come last. One reflection object reads both records, so a and b must be of the same
// record type.
bool EqualRecords(const Plan& p, const Message& a, const Message& b) {
  const Reflection* r = a.GetReflection();
  for (const FieldPlan& fp : p.fields) {
    const FieldDescriptor* f = fp.field;
    if (fp.repeated) {
      const int n = r->FieldSize(a, f);
      // Lengths must be settled first, or index i could run past the end of b's list. Order
      // counts: {1, 2} and {2, 1} differ.
      if (n != r->FieldSize(b, f)) return false;
      for (int i = 0; i < n; ++i) {
        if (!EqualValue(fp, r, a, b, i)) return false;
      }
      continue;
    }
    // Presence matters for sub-records and oneof members; for plain
    // scalars it follows from the value.
    const bool ha = r->HasField(a, f);
    if (ha != r->HasField(b, f)) return false;
    if (ha && !EqualValue(fp, r, a, b, -1)) return false;
  }
  const UnknownFieldSet& ua = r->GetUnknownFields(a);
  const UnknownFieldSet& ub = r->GetUnknownFields(b);
  // Spares the two encodings when neither side has unknown fields.
  if (ua.empty() && ub.empty()) return true;
  return UnknownBytes(ua) == UnknownBytes(ub);
}

// Appends lists, overwrites singular fields that are set in src, and merges sub-records field by
// field. A dst list {1, 2} and a src list {3} end as {1, 2, 3} in dst. src must not be dst itself;
// Merge passes a copy in that case.
void MergeRecords(const Plan& p, Message* dst, const Message& src) {
  const Reflection* r = src.GetReflection();
  for (const FieldPlan& fp : p.fields) {
    const FieldDescriptor* f = fp.field;
    if (fp.repeated) {
      const int n = r->FieldSize(src, f);
      for (int i = 0; i < n; ++i) {
        switch (f->cpp_type()) {
          case FieldDescriptor::CPPTYPE_INT32:
            r->AddInt32(dst, f, r->GetRepeatedInt32(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_INT64:
            r->AddInt64(dst, f, r->GetRepeatedInt64(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_UINT32:
            r->AddUInt32(dst, f, r->GetRepeatedUInt32(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_UINT64:
            r->AddUInt64(dst, f, r->GetRepeatedUInt64(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_BOOL:
            r->AddBool(dst, f, r->GetRepeatedBool(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_FLOAT:
            r->AddFloat(dst, f, r->GetRepeatedFloat(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_DOUBLE:
            r->AddDouble(dst, f, r->GetRepeatedDouble(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_ENUM:
            r->AddEnumValue(dst, f, r->GetRepeatedEnumValue(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_STRING:
            r->AddString(dst, f, r->GetRepeatedString(src, f, i));
            break;
          case FieldDescriptor::CPPTYPE_MESSAGE:
            // AddMessage appends an empty sub-record, and merging into it makes a deep copy of the
            // source element.
            MergeRecords(*fp.sub, r->AddMessage(dst, f),
                         r->GetRepeatedMessage(src, f, i));
            break;
        }
      }
      continue;
    }
    // A field that src does not have leaves dst's value alone. A plain scalar without presence
    // counts as absent at its default, so a 0 in src does not overwrite a 5 in dst.
    if (!r->HasField(src, f)) continue;
    // For a scalar or string oneof member, the setter also clears whichever other member dst had
    // set.
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        r->SetInt32(dst, f, r->GetInt32(src, f));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        r->SetInt64(dst, f, r->GetInt64(src, f));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        r->SetUInt32(dst, f, r->GetUInt32(src, f));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        r->SetUInt64(dst, f, r->GetUInt64(src, f));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        r->SetBool(dst, f, r->GetBool(src, f));
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        r->SetFloat(dst, f, r->GetFloat(src, f));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        r->SetDouble(dst, f, r->GetDouble(src, f));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->SetEnumValue(dst, f, r->GetEnumValue(src, f));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        r->SetString(dst, f, r->GetString(src, f));
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // The same oneof member is merged into; another one is replaced
        // (the mutable accessor clears a different member first).
        MergeRecords(*fp.sub, r->MutableMessage(dst, f), r->GetMessage(src, f));
        break;
    }
  }
  const UnknownFieldSet& u = r->GetUnknownFields(src);
  if (!u.empty()) {
    UnknownFieldSet* d = r->MutableUnknownFields(dst);
    // src's unknown fields take the place of dst's; MergeFrom alone would append to them. If src
    // has none, this block is skipped and dst keeps its own.
    d->Clear();
    d->MergeFrom(u);
  }
}

}  // namespace

bool Equal(const Message* a, const Message* b) {
  // Two nulls are equal; a null and a record are not, even if the record is empty.
  if (a == nullptr || b == nullptr) return a == b;
  // Compared by address, so same-named types from different descriptor pools count as different.
  if (a->GetDescriptor() != b->GetDescriptor()) return false;
  if (a == b) return true;
  return EqualRecords(*GetPlan(a->GetDescriptor()), *a, *b);
}

void Merge(Message* dst, const Message& src) {
  // dst must not be null. Panicf does not return, so a mismatch leaves dst untouched.
  if (dst->GetDescriptor() != src.GetDescriptor()) {
    Panicf("proto.Merge({}, {}) type mismatch",
           RecordTypeName(dst->GetDescriptor()->name()),
           RecordTypeName(src.GetDescriptor()->name()));
  }
  if (dst == &src) {
    // Merging a record into itself doubles its lists; work from a copy.
    std::unique_ptr<Message> copy(src.New());
    copy->CopyFrom(src);
    // dst grows while the copy stays fixed: a list {1, 2} becomes {1, 2, 1, 2}.
    MergeRecords(*GetPlan(src.GetDescriptor()), dst, *copy);
    return;
  }
  MergeRecords(*GetPlan(src.GetDescriptor()), dst, src);
}

// Accepts null as a no-op. The protobuf call also clears the unknown fields of nested records.
void DiscardUnknown(Message* m) {
  if (m != nullptr) m->DiscardUnknownFields();
}

}  // namespace quarnel::types
