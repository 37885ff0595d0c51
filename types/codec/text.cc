// The compact one-line text form of records.

#include <fmt/format.h>
#include <google/protobuf/reflection.h>

#include "base/quote.h"
#include "types/codec/codec.h"
#include "types/codec/codec_plan.h"

namespace quarnel::codec {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using internal::FieldPlan;
using internal::GetPlan;
using internal::Plan;

// Printable ASCII as itself, five bytes by a backslash name, every other
// byte as a backslash and three octal digits.
void AppendQuoted(std::string_view s, std::string* out) {
  out->push_back('"');
  // The bytes are taken as unsigned: as signed char, values from 0x80 up would be negative and the
  // shifts below would give wrong digits.
  for (unsigned char c : s) {
    switch (c) {
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out->push_back(static_cast<char>(c));
        } else {
          // The digits take the top two bits, the middle three and the low three: 0xC3 is 11 000
          // 011, giving \303. Writing all three digits each time keeps a digit that follows in the
          // text from being read as part of the escape.
          out->push_back('\\');
          out->push_back(static_cast<char>('0' + (c >> 6)));
          out->push_back(static_cast<char>('0' + ((c >> 3) & 7)));
          out->push_back(static_cast<char>('0' + (c & 7)));
        }
    }
  }
  out->push_back('"');
}

// Unknown fields have no schema, so the number stands in for the name and values print as
// unsigned: a varint that was written as -2 shows as 18446744073709551614. Each entry ends with a
// space, as known fields do, and groups recurse without a colon.
void AppendUnknownText(const UnknownFieldSet& u, std::string* out) {
  for (int i = 0; i < u.field_count(); ++i) {
    const UnknownField& f = u.field(i);
    fmt::format_to(std::back_inserter(*out), "{}", f.number());
    switch (f.type()) {
      case UnknownField::TYPE_VARINT:
        fmt::format_to(std::back_inserter(*out), ":{} ", f.varint());
        break;
      case UnknownField::TYPE_FIXED32:
        fmt::format_to(std::back_inserter(*out), ":{} ", f.fixed32());
        break;
      case UnknownField::TYPE_FIXED64:
        fmt::format_to(std::back_inserter(*out), ":{} ", f.fixed64());
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        out->push_back(':');
        // These bytes go through the shared Quote and not AppendQuoted, so a change to the escapes
        // in one does not reach the other.
        out->append(Quote(f.length_delimited()));
        out->push_back(' ');
        break;
      case UnknownField::TYPE_GROUP:
        out->append(" { ");
        AppendUnknownText(f.group(), out);
        out->append("} ");
        break;
    }
  }
}

// Declared ahead because AppendValue and AppendRecord call each other for nested records.
void AppendRecord(const Plan& p, const google::protobuf::Message& m,
                  std::string* out);

// Writes one value without its name or trailing space, which the caller adds. An index of 0 or
// more picks an element of a repeated field; -1 means a single field. The two need different
// reflection getters, and r must be the reflection of m.
void AppendValue(const FieldPlan& fp, const Reflection* r,
                 const google::protobuf::Message& m, int index,
                 std::string* out) {
  const FieldDescriptor* f = fp.field;
  const bool rep = index >= 0;
  auto it = std::back_inserter(*out);
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      fmt::format_to(
          it, "{}", rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      fmt::format_to(
          it, "{}", rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      fmt::format_to(
          it, "{}",
          rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      fmt::format_to(
          it, "{}",
          rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      out->append((rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f))
                      ? "true"
                      : "false");
      break;
    // Kept apart from double so that the shortest form is chosen at float precision: 0.1f prints
    // as 0.1, not as 0.10000000149011612.
    case FieldDescriptor::CPPTYPE_FLOAT:
      fmt::format_to(
          it, "{}", rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      fmt::format_to(
          it, "{}",
          rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f));
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      int v =
          rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f);
      // An open enum can hold a number that its schema does not name; the lookup then gives null
      // and the number itself is printed.
      const auto* ev = f->enum_type()->FindValueByNumber(v);
      if (ev != nullptr) {
        out->append(ev->name());
      } else {
        fmt::format_to(it, "{}", v);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      // The reference getters may build the value in scratch and return a reference to it, so
      // scratch has to outlive the AppendQuoted call. String and bytes fields both take this path.
      std::string scratch;
      AppendQuoted(rep ? r->GetRepeatedStringReference(m, f, index, &scratch)
                       : r->GetStringReference(m, f, &scratch),
                   out);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      out->push_back('<');
      // The plan's sub is set for message fields, so it can be dereferenced here. The nested
      // record's last field leaves its own space before the closing bracket, as in <ty:1 >.
      AppendRecord(
          *fp.sub,
          rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f), out);
      out->push_back('>');
      break;
  }
}

// Fields in declaration order; the set oneof member sits among its oneof's
// members, which is the oneof's place.
void AppendRecord(const Plan& p, const google::protobuf::Message& m,
                  std::string* out) {
  const Reflection* r = m.GetReflection();
  for (const FieldPlan* fp : p.declared) {
    const FieldDescriptor* f = fp->field;
    // Repeated fields are handled first because HasField must not be called on them. Each element
    // repeats the field name, even if the field is packed on the wire, and an empty list prints
    // nothing.
    if (fp->repeated) {
      const int n = r->FieldSize(m, f);
      for (int i = 0; i < n; ++i) {
        out->append(f->name());
        out->push_back(':');
        AppendValue(*fp, r, m, i, out);
        out->push_back(' ');
      }
      continue;
    }
    // A proto3 number, bool or string without explicit presence counts as absent at its zero value
    // and is left out, while a sub-record that is set but empty is present and prints as <>.
    if (!r->HasField(m, f)) continue;
    out->append(f->name());
    out->push_back(':');
    AppendValue(*fp, r, m, -1, out);
    out->push_back(' ');
  }
  AppendUnknownText(r->GetUnknownFields(m), out);
}

}  // namespace

// Null gives "<nil>", which keeps it distinct from a record with nothing set, whose text is empty.
std::string String(const Message* m) {
  if (m == nullptr) return "<nil>";
  std::string out;
  AppendRecord(*GetPlan(m->GetDescriptor()), *m, &out);
  return out;
}

}  // namespace quarnel::codec
