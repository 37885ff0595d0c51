// The JSON writer.
//
// Indentation is tracked as the depth of the line a value starts on: an
// object, list or map that starts on a line at depth L puts its members on
// new lines at L+1 and closes on a new line at L.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/quote.h"
#include "common/hex.h"
#include "types/codec/codec.h"
#include "types/jsonpb/internal.h"
#include "types/jsonpb/json_text.h"
#include "types/jsonpb/jsonpb.h"
#include "types/jsonpb/timefmt.h"

namespace quarnel::jsonpb {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::Reflection;
using internal::Wkt;

// Walks one record through reflection and appends its JSON text to out_. Record chooses between
// the well-known form and a plain object, and Value comes back to Record for each sub-record. The
// level argument is used for layout alone, while depth_ guards the recursion. A failure can leave
// half a text in out_, so the caller must drop it on error.
class Printer {
 public:
  explicit Printer(const Marshaler& o) : o_(o) {}

  // A record at the top or as a value: its well-known form or an object.
  Error Record(const Message& m, int level) {
    Wkt w = internal::WktOf(m.GetDescriptor());
    return w == Wkt::kNone ? Object(m, level, nullptr) : WellKnown(m, w, level);
  }

  std::string& out() { return out_; }

 private:
  // Every object, list and map opened counts one level, so the output is
  // never nested deeper than the reader accepts, and a deep record fails
  // instead of exhausting the stack.
  template <typename F>
  Error Nested(F body) {
    // The count is raised before the test: with kMaxDepth containers open, the next one fails
    // before its opening bracket is written. depth_ is not lowered on that path, which does no
    // harm because the error ends the whole print.
    if (++depth_ > json::kMaxDepth) return internal::DepthError();
    Error err = body();
    --depth_;
    return err;
  }

  bool indent() const { return !o_.Indent.empty(); }

  void Pad(int level) {
    for (int i = 0; i < level; ++i) out_ += o_.Indent;
  }

  // Members at level+1, closing brace at level. With a type URL, "@type"
  // comes first.
  Error Object(const Message& m, int level, const std::string* type_url) {
    // The body runs inside Nested so that its early error returns still pass the place where
    // depth_ is lowered.
    return Nested([&] { return ObjectBody(m, level, type_url); });
  }

  Error ObjectBody(const Message& m, int level, const std::string* type_url) {
    const Descriptor* d = m.GetDescriptor();
    const Reflection* refl = m.GetReflection();
    out_.push_back('{');
    // This newline is written before it is known whether a member follows. With the one before the
    // closing brace it gives an empty record a blank line: "{\n\n}".
    if (indent()) out_.push_back('\n');
    bool first = true;
    if (type_url != nullptr) {
      TypeUrlMember(*type_url, level);
      // TypeUrlMember leaves no comma behind it. Clearing the flag makes the next member write
      // one, and an Any whose record has no set fields closes straight after "@type".
      first = false;
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (const auto* oneof = f->real_containing_oneof()) {
        // The oneof stands at its first member's place; a set member is
        // always written.
        if (oneof->field(0) != f) continue;
        // From here f is the member that is set, which may be declared later than the first one.
        // The later members are skipped on their own turns by the test above. A proto3 optional
        // field is not in a real oneof, so it goes through Written instead.
        f = refl->GetOneofFieldDescriptor(m, oneof);
        if (f == nullptr) continue;
      } else if (!Written(m, f)) {
        continue;
      }
      if (Error err = Member(m, f, JsonKey(f, o_.OrigName), level, &first)) {
        return err;
      }
    }
    // Extensions are not among the descriptor's own fields and need a second pass. ListFields
    // reports what is set, so an unset extension is left out even with EmitDefaults. It reports
    // ordinary fields too, and these were written above.
    std::vector<const FieldDescriptor*> set;
    refl->ListFields(m, &set);  // ascending field number
    for (const FieldDescriptor* f : set) {
      if (!f->is_extension()) continue;
      if (Error err = Member(m, f, "[" + f->full_name() + "]", level, &first)) {
        return err;
      }
    }
    if (indent()) {
      out_.push_back('\n');
      Pad(level);
    }
    out_.push_back('}');
    return nullptr;
  }

  void TypeUrlMember(const std::string& url, int level) {
    if (indent()) Pad(level + 1);
    out_ += "\"@type\":";
    if (indent()) out_.push_back(' ');
    json::AppendString(&out_, url);
  }

  // The first call just clears the flag, since the newline after the opening brace is already
  // there. Later calls end the previous member's line. List and Map instead put the newline in
  // front of each element, which is why an empty list has no blank line.
  void Separator(bool* first) {
    if (!*first) out_ += indent() ? ",\n" : ",";
    *first = false;
  }

  Error Member(const Message& m, const FieldDescriptor* f,
               const std::string& key, int level, bool* first) {
    Separator(first);
    if (indent()) Pad(level + 1);
    out_.push_back('"');
    out_ += key;
    out_ += "\":";
    if (indent()) out_.push_back(' ');
    return Field(m, f, level + 1);
  }

  // Whether a field outside a oneof is written.
  bool Written(const Message& m, const FieldDescriptor* f) const {
    // Absent fields let through here are still told apart later: Value writes null for an absent
    // byte string or sub-record, and List and Map write empty brackets.
    if (o_.EmitDefaults) return true;
    const Reflection* refl = m.GetReflection();
    if (f->is_repeated()) return refl->FieldSize(m, f) > 0;
    // With explicit presence, being set is what counts, so an optional integer set to 0 is
    // written.
    if (f->has_presence()) return refl->HasField(m, f);
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        // GetStringReference may need a place to build the string, so scratch_ is mutable and can
        // be lent from a const method.
        return !refl->GetStringReference(m, f, &scratch_).empty();
      case FieldDescriptor::CPPTYPE_BOOL:
        return refl->GetBool(m, f);
      case FieldDescriptor::CPPTYPE_INT32:
        return refl->GetInt32(m, f) != 0;
      case FieldDescriptor::CPPTYPE_INT64:
        return refl->GetInt64(m, f) != 0;
      case FieldDescriptor::CPPTYPE_UINT32:
        return refl->GetUInt32(m, f) != 0;
      case FieldDescriptor::CPPTYPE_UINT64:
        return refl->GetUInt64(m, f) != 0;
      case FieldDescriptor::CPPTYPE_ENUM:
        return refl->GetEnumValue(m, f) != 0;
      case FieldDescriptor::CPPTYPE_FLOAT:
        // Negative zero compares equal to 0 and is left out.
        return refl->GetFloat(m, f) != 0;  // NaN is written
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return refl->GetDouble(m, f) != 0;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return refl->HasField(m, f);
    }
    return true;
  }

  // A field's value starting on a line at level.
  Error Field(const Message& m, const FieldDescriptor* f, int level) {
    // A map field is also a repeated field, so it must be tested for first or it would be written
    // as a list of entries.
    if (f->is_map()) return Map(m, f, level);
    if (f->is_repeated()) return List(m, f, level);
    // Index -1 means the field itself. Presence is checked because EmitDefaults lets absent fields
    // come this far.
    return Value(m, f, -1, level, true);
  }

  Error List(const Message& m, const FieldDescriptor* f, int level) {
    return Nested([&]() -> Error {
      out_.push_back('[');
      int n = m.GetReflection()->FieldSize(m, f);
      for (int i = 0; i < n; ++i) {
        if (i > 0) out_.push_back(',');
        if (indent()) {
          out_.push_back('\n');
          Pad(level + 1);
        }
        if (Error err = Value(m, f, i, level + 1, false)) return err;
      }
      if (indent()) {
        out_.push_back('\n');
        Pad(level);
      }
      out_.push_back(']');
      return nullptr;
    });
  }

  // Writes the entries as an object sorted by key. Reflection hands out map entries in no fixed
  // order, so without the sort equal records could give different texts. WellKnown uses it for a
  // Struct's fields too.
  Error Map(const Message& m, const FieldDescriptor* f, int level) {
    return Nested([&]() -> Error {
      const Reflection* refl = m.GetReflection();
      const Descriptor* entry_type = f->message_type();
      const FieldDescriptor* kf = entry_type->map_key();
      const FieldDescriptor* vf = entry_type->map_value();
      int n = refl->FieldSize(m, f);
      // Pointers into m, which owns the entries and is not changed while they are in use. Sorting
      // them moves no records.
      std::vector<const Message*> entries;
      entries.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        entries.push_back(&refl->GetRepeatedMessage(m, f, i));
      std::stable_sort(entries.begin(), entries.end(),
                       [kf](const Message* a, const Message* b) {
                         return KeyLess(*a, *b, kf);
                       });
      out_.push_back('{');
      bool first = true;
      for (const Message* e : entries) {
        if (!first) out_.push_back(',');
        first = false;
        if (indent()) {
          out_.push_back('\n');
          Pad(level + 1);
        }
        // Keys are quoted whatever their type, as JSON demands: 7 becomes "7" and true becomes
        // "true".
        json::AppendString(&out_, KeyText(*e, kf));
        out_.push_back(':');
        if (indent()) out_.push_back(' ');
        // A map value counts as present, so an empty byte string is written as "" and not as null.
        if (Error err = Value(*e, vf, -1, level + 1, false)) return err;
      }
      if (indent()) {
        out_.push_back('\n');
        Pad(level);
      }
      out_.push_back('}');
      return nullptr;
    });
  }

  static std::string KeyText(const Message& e, const FieldDescriptor* kf) {
    const Reflection* r = e.GetReflection();
    switch (kf->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        return r->GetString(e, kf);
      case FieldDescriptor::CPPTYPE_BOOL:
        return r->GetBool(e, kf) ? "true" : "false";
      case FieldDescriptor::CPPTYPE_INT32:
        return std::to_string(r->GetInt32(e, kf));
      case FieldDescriptor::CPPTYPE_INT64:
        return std::to_string(r->GetInt64(e, kf));
      case FieldDescriptor::CPPTYPE_UINT32:
        return std::to_string(r->GetUInt32(e, kf));
      case FieldDescriptor::CPPTYPE_UINT64:
        return std::to_string(r->GetUInt64(e, kf));
      default:
        // Protobuf allows no floating-point, enumeration or record type as a map key, so the
        // default is not reached.
        return std::string();
    }
  }

  // Signed and unsigned integers by value, texts by bytes, anything else
  // (bools) by printed form.
  static bool KeyLess(const Message& a, const Message& b,
                      const FieldDescriptor* kf) {
    // Both entries come from the same map field, so one reflection object serves both. Comparing
    // numbers by value puts 9 before 10, where their texts would sort the other way round.
    const Reflection* r = a.GetReflection();
    switch (kf->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return r->GetInt32(a, kf) < r->GetInt32(b, kf);
      case FieldDescriptor::CPPTYPE_INT64:
        return r->GetInt64(a, kf) < r->GetInt64(b, kf);
      case FieldDescriptor::CPPTYPE_UINT32:
        return r->GetUInt32(a, kf) < r->GetUInt32(b, kf);
      case FieldDescriptor::CPPTYPE_UINT64:
        return r->GetUInt64(a, kf) < r->GetUInt64(b, kf);
      default:
        return KeyText(a, kf) < KeyText(b, kf);
    }
  }

  // One value of a field: the field itself (index < 0) or a list element.
  // check_presence is false where a value is always present (list elements,
  // map values).
  Error Value(const Message& m, const FieldDescriptor* f, int index, int level,
              bool check_presence) {
    const Reflection* r = m.GetReflection();
    const bool single = index < 0;
    if (single && check_presence) {
      // Two cases count as absent: a field with explicit presence that is not set, and an empty
      // byte string without it. Other fields without presence go on and print their default, so an
      // unset 64-bit fee gives "0" beside a null payload.
      bool absent = f->has_presence()
                        ? !r->HasField(m, f)
                        : f->type() == FieldDescriptor::TYPE_BYTES &&
                              r->GetStringReference(m, f, &scratch_).empty();
      if (absent) {
        out_ += "null";
        return nullptr;
      }
    }
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return Record(
            single ? r->GetMessage(m, f) : r->GetRepeatedMessage(m, f, index),
            level);
      case FieldDescriptor::CPPTYPE_STRING: {
        // s may refer to scratch_, so it must be used up before another string is read through
        // that buffer.
        const std::string& s =
            single ? r->GetStringReference(m, f, &scratch_)
                   : r->GetRepeatedStringReference(m, f, index, &scratch_);
        if (f->type() == FieldDescriptor::TYPE_BYTES) {
          Bytes(s);
        } else {
          json::AppendString(&out_, s);
        }
        return nullptr;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        // Tested before EnumsAsInts, so a null inside a Value stays null and does not become a
        // name or a number.
        if (internal::IsNullValueEnum(f)) {
          out_ += "null";
          return nullptr;
        }
        int n = single ? r->GetEnumValue(m, f)
                       : r->GetRepeatedEnumValue(m, f, index);
        // Open enumerations can hold numbers that have no name. The lookup then gives null and the
        // number is written, e.g. 5.
        const auto* v = f->enum_type()->FindValueByNumber(n);
        if (o_.EnumsAsInts || v == nullptr) {
          out_ += std::to_string(n);
        } else {
          json::AppendString(&out_, v->name());
        }
        return nullptr;
      }
      case FieldDescriptor::CPPTYPE_BOOL:
        out_ += (single ? r->GetBool(m, f) : r->GetRepeatedBool(m, f, index))
                    ? "true"
                    : "false";
        return nullptr;
      case FieldDescriptor::CPPTYPE_INT32:
        out_ += std::to_string(single ? r->GetInt32(m, f)
                                      : r->GetRepeatedInt32(m, f, index));
        return nullptr;
      case FieldDescriptor::CPPTYPE_UINT32:
        out_ += std::to_string(single ? r->GetUInt32(m, f)
                                      : r->GetRepeatedUInt32(m, f, index));
        return nullptr;
      case FieldDescriptor::CPPTYPE_INT64:
        // 64-bit integers are quoted, as in proto3 JSON, because readers that keep numbers as
        // doubles are exact only up to 2^53. 32-bit values fit and stay bare.
        Quoted(std::to_string(single ? r->GetInt64(m, f)
                                     : r->GetRepeatedInt64(m, f, index)));
        return nullptr;
      case FieldDescriptor::CPPTYPE_UINT64:
        Quoted(std::to_string(single ? r->GetUInt64(m, f)
                                     : r->GetRepeatedUInt64(m, f, index)));
        return nullptr;
      case FieldDescriptor::CPPTYPE_FLOAT:
        // The float is widened to double on the way, so the width goes along with it. That lets
        // 0.1f print as 0.1 and not with the extra digits of its double value.
        Float(single ? r->GetFloat(m, f) : r->GetRepeatedFloat(m, f, index),
              32);
        return nullptr;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        Float(single ? r->GetDouble(m, f) : r->GetRepeatedDouble(m, f, index),
              64);
        return nullptr;
    }
    return nullptr;
  }

  void Quoted(const std::string& s) {
    out_.push_back('"');
    out_ += s;
    out_.push_back('"');
  }

  // Bytes that are not valid UTF-8 stay hex even with the option on, because JSON text could not
  // carry them unchanged. Hex needs no escaping, so plain quotes are enough.
  void Bytes(const std::string& b) {
    if (o_.EnableUTF8BytesToString && json::ValidUtf8(b)) {
      json::AppendString(&out_, b);
    } else {
      Quoted(common::ToHex(b));
    }
  }

  void Float(double v, int bits) {
    // JSON has no literal for these three values, so they are written as quoted words.
    if (std::isnan(v)) {
      out_ += "\"NaN\"";
    } else if (std::isinf(v)) {
      out_ += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
      json::AppendNumber(&out_, v, bits);
    }
  }

  // Writes the special form of a well-known type. Wrappers and Value open no container of their
  // own; nesting through them runs into List, Map or Object, where the depth is counted.
  Error WellKnown(const Message& m, Wkt w, int level) {
    const Descriptor* d = m.GetDescriptor();
    const Reflection* r = m.GetReflection();
    switch (w) {
      case Wkt::kAny:
        return Any(m, level);
      case Wkt::kWrapper: {
        // The wrapper's presence is the value's: an empty BytesValue is
        // present and empty.
        const FieldDescriptor* vf = d->field(0);
        return Value(m, vf, -1, level, false);
      }
      case Wkt::kDuration:
      case Wkt::kTimestamp: {
        // Duration and Timestamp share these two field names, so one lookup serves both. The
        // formatters refuse values out of range, and that error ends the print.
        int64_t seconds = r->GetInt64(m, d->FindFieldByName("seconds"));
        int32_t nanos = r->GetInt32(m, d->FindFieldByName("nanos"));
        auto [text, err] = w == Wkt::kDuration
                               ? FormatDuration(seconds, nanos)
                               : FormatTimestamp(seconds, nanos);
        if (err) return err;
        json::AppendString(&out_, text);
        return nullptr;
      }
      case Wkt::kStruct:
        return Map(m, d->FindFieldByName("fields"), level);
      case Wkt::kListValue:
        return List(m, d->FindFieldByName("values"), level);
      case Wkt::kValue: {
        const FieldDescriptor* f =
            r->GetOneofFieldDescriptor(m, d->FindOneofByName("kind"));
        // A Value with no member set has no JSON form. An explicit null is a set member and does
        // not end here.
        if (f == nullptr) return NewError("nil Value");
        return Value(m, f, -1, level, false);
      }
      case Wkt::kNone:
        break;
    }
    // Record sends kNone to Object itself, so this line just completes the switch.
    return Object(m, level, nullptr);
  }

  // Resolves the type, decodes the stored bytes into a new record and prints that record. Nothing
  // is appended until the decoding has succeeded.
  Error Any(const Message& m, int level) {
    const Descriptor* d = m.GetDescriptor();
    const Reflection* r = m.GetReflection();
    std::string url = r->GetString(m, d->FindFieldByName("type_url"));
    std::string value = r->GetString(m, d->FindFieldByName("value"));
    auto resolved = internal::ResolveAny(o_.AnyResolver, url);
    if (resolved.err) return resolved.err;
    std::unique_ptr<Message> rec = std::move(resolved.value);
    // A resolver may return no record and no error, so null is tested before rec is used.
    if (rec == nullptr) return Errorf("no record type for {}", Cut(url));
    if (Error e = codec::Decode(value, rec.get())) return e;
    if (internal::WktOf(rec->GetDescriptor()) == Wkt::kNone) {
      // An ordinary record's members stand beside "@type" in one object. The URL is written as it
      // was stored.
      return Object(*rec, level, &url);
    }
    return Nested([&] { return WrappedAny(*rec, url, level); });
  }

  // An Any holding a well-known type: its form goes under "value".
  Error WrappedAny(const Message& rec, const std::string& url, int level) {
    out_.push_back('{');
    if (indent()) out_.push_back('\n');
    TypeUrlMember(url, level);
    if (indent()) {
      out_ += ",\n";
      Pad(level + 1);
      out_ += "\"value\": ";
    } else {
      out_ += ",\"value\":";
    }
    // The inner value starts on a line at level + 1. If it is an Any again, this leads back into
    // Any with depth_ already raised, so chains of them are bounded too.
    if (Error e = Record(rec, level + 1)) return e;
    if (indent()) {
      out_.push_back('\n');
      Pad(level);
    }
    out_.push_back('}');
    return nullptr;
  }

  // A reference, so the options must outlive the Printer.
  const Marshaler& o_;
  std::string out_;
  mutable std::string scratch_;
  // Number of objects, lists and maps now open.
  int depth_ = 0;
};

// Collects the output in a string that the caller owns and must keep alive. Its Write does not
// report errors.
class StringWriter : public Writer {
 public:
  explicit StringWriter(std::string* s) : s_(s) {}
  Error Write(std::string_view data) override {
    s_->append(data);
    return nullptr;
  }

 private:
  std::string* s_;
};

}  // namespace

// The order matters: null is refused before m is dereferenced, required fields are checked before
// printing, and the sink is called last. The sink therefore gets the whole text or nothing, and
// its own error is returned as it is.
Error Marshaler::Marshal(Writer& w, const Message* m) const {
  if (m == nullptr) return NewError("Marshal called with nil");
  if (Error err = CheckRequiredFields(*m)) return err;
  Printer p(*this);
  if (Error err = p.Record(*m, 0)) return err;
  return w.Write(p.out());
}

Result<std::string> Marshaler::MarshalToString(const Message* m) const {
  std::string out;
  StringWriter w(&out);
  if (Error err = Marshal(w, m)) return {std::string(), err};
  return {std::move(out), nullptr};
}

}  // namespace quarnel::jsonpb
