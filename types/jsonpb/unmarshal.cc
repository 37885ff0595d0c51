// The JSON reader.
//
// Values travel as raw JSON texts (views of the input): a record's object
// is split into its members' texts, and each text is read into its field by
// the field's kind. Every level of records, lists and maps is one level of
// JSON nesting, which the tokenizer bounds, and the reader counts its own
// depth as well.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/quote.h"
#include "types/codec/codec.h"
#include "types/jsonpb/internal.h"
#include "types/jsonpb/json_text.h"
#include "types/jsonpb/jsonpb.h"
#include "types/jsonpb/timefmt.h"

namespace quarnel::jsonpb {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::OneofDescriptor;
using google::protobuf::Reflection;
using internal::Wkt;
using json::Kind;

// A scalar read from a text; set is false when the text ("null") leaves the
// target unchanged.
struct Scalar {
  bool set = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  float f = 0;
  bool b = false;
  std::string s;
};

// The type named in a mismatch error for a number. An enum says int32 because an unquoted enum is
// read as a 32-bit number.
const char* TargetName(const FieldDescriptor* f) {
  return f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM ? "int32"
                                                        : f->cpp_type_name();
}

// The number text of a raw value: a quoted number loses its quotes and is
// read as JSON on its own. nullopt for "null".
Result<std::optional<std::string_view>> NumberText(std::string_view raw,
                                                   std::string_view target) {
  // The quotes are cut without decoding escapes, so "12" in quotes reads as 12, a quoted null
  // counts as null, and a quoted true is a type mismatch.
  std::string_view text = raw;
  if (!raw.empty() && raw[0] == '"') {
    // A lone quote has no closing one to cut, and raw.size() - 2 would wrap. It can arrive as a
    // map key, since Map passes decoded names on to here; ParseWhole supplies the error.
    if (raw.size() < 2) {
      auto [v, err] = json::ParseWhole(raw);
      return {std::nullopt, err};
    }
    text = raw.substr(1, raw.size() - 2);
  }
  auto [v, err] = json::ParseWhole(text);
  if (err) return {std::nullopt, err};
  if (v == "null") return {std::nullopt, nullptr};
  if (json::KindOf(v) != Kind::kNumber) {
    return {std::nullopt, json::TypeMismatch(v, target)};
  }
  return {v, nullptr};
}

// Reads a scalar of any kind but bytes and records.
Error ParseScalar(std::string_view raw, const FieldDescriptor* f, Scalar* out) {
  const auto type = f->cpp_type();
  // A quoted enum is looked up by name as written, with no escapes decoded, so a quoted number
  // such as "1" is an unknown value. An unquoted number falls through to the 32-bit integer path,
  // which doesn't check that the enum has it.
  if (type == FieldDescriptor::CPPTYPE_ENUM && !raw.empty() && raw[0] == '"') {
    std::string_view name =
        raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : "";
    const auto* v = f->enum_type()->FindValueByName(std::string(name));
    if (v == nullptr) {
      return Errorf("unknown value {} for enum {}", QuoteCut(name),
                    f->enum_type()->full_name());
    }
    out->set = true;
    out->i = v->number();
    return nullptr;
  }
  // Non-finite values are tried on the raw text first, since JSON has no number for them and
  // NumberText would refuse them. Both d and f are filled, because SetScalar picks the slot by the
  // field's type.
  if (type == FieldDescriptor::CPPTYPE_FLOAT ||
      type == FieldDescriptor::CPPTYPE_DOUBLE) {
    if (auto nf = internal::NonFinite(raw)) {
      out->set = true;
      out->d = *nf;
      out->f = static_cast<float>(*nf);
      return nullptr;
    }
  }
  switch (type) {
    // Quotes aren't stripped for a bool as they are for a number, so a quoted true is a mismatch.
    // Bool map keys still work, because Map hands over the decoded name, which has no quotes.
    case FieldDescriptor::CPPTYPE_BOOL:
    case FieldDescriptor::CPPTYPE_STRING: {
      auto [v, err] = json::ParseWhole(raw);
      if (err) return err;
      if (v == "null") return nullptr;
      Kind want =
          type == FieldDescriptor::CPPTYPE_BOOL ? Kind::kBool : Kind::kString;
      if (json::KindOf(v) != want)
        return json::TypeMismatch(v, f->cpp_type_name());
      out->set = true;
      if (want == Kind::kBool) {
        out->b = v == "true";
      } else {
        out->s = json::DecodeString(v);
      }
      return nullptr;
    }
    default:
      break;
  }
  auto [text, err] = NumberText(raw, TargetName(f));
  if (err) return err;
  if (!text) return nullptr;
  switch (type) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_ENUM: {
      // SetScalar narrows to 32 bits without a check, so the range has to be enforced here through
      // bits.
      int bits = type == FieldDescriptor::CPPTYPE_INT64 ? 64 : 32;
      auto [v, e] = json::ParseInt(*text, bits);
      if (e) return e;
      out->i = v;
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64: {
      int bits = type == FieldDescriptor::CPPTYPE_UINT64 ? 64 : 32;
      auto [v, e] = json::ParseUint(*text, bits);
      if (e) return e;
      out->u = v;
      break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      // Parsed as a float directly, because going through a double could round twice.
      auto [v, e] = json::ParseFloat(*text);
      if (e) return e;
      out->f = v;
      break;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      auto [v, e] = json::ParseDouble(*text);
      if (e) return e;
      out->d = v;
      break;
    }
    default:
      return json::TypeMismatch(*text, f->cpp_type_name());
  }
  out->set = true;
  return nullptr;
}

// Writes v into the singular field f when index is negative, otherwise into that element of a
// list. The element must exist already, which is why List calls AddDefault first. Nothing is
// converted between slots, so v must have been read for f's own type.
void SetScalar(Message* m, const FieldDescriptor* f, int index,
               const Scalar& v) {
  const Reflection* r = m->GetReflection();
  const bool single = index < 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      single ? r->SetInt32(m, f, static_cast<int32_t>(v.i))
             : r->SetRepeatedInt32(m, f, index, static_cast<int32_t>(v.i));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      single ? r->SetInt64(m, f, v.i) : r->SetRepeatedInt64(m, f, index, v.i);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      single ? r->SetUInt32(m, f, static_cast<uint32_t>(v.u))
             : r->SetRepeatedUInt32(m, f, index, static_cast<uint32_t>(v.u));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      single ? r->SetUInt64(m, f, v.u) : r->SetRepeatedUInt64(m, f, index, v.u);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      single ? r->SetFloat(m, f, v.f) : r->SetRepeatedFloat(m, f, index, v.f);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      single ? r->SetDouble(m, f, v.d) : r->SetRepeatedDouble(m, f, index, v.d);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      single ? r->SetBool(m, f, v.b) : r->SetRepeatedBool(m, f, index, v.b);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      single ? r->SetEnumValue(m, f, static_cast<int>(v.i))
             : r->SetRepeatedEnumValue(m, f, index, static_cast<int>(v.i));
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      single ? r->SetString(m, f, v.s) : r->SetRepeatedString(m, f, index, v.s);
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
}

// Appends a default element to a list.
void AddDefault(Message* m, const FieldDescriptor* f) {
  const Reflection* r = m->GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      r->AddInt32(m, f, 0);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      r->AddInt64(m, f, 0);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      r->AddUInt32(m, f, 0);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      r->AddUInt64(m, f, 0);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      r->AddFloat(m, f, 0);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      r->AddDouble(m, f, 0);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      r->AddBool(m, f, false);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      r->AddEnumValue(m, f, 0);
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      r->AddString(m, f, std::string());
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      r->AddMessage(m, f);
      break;
  }
}

// Sets a oneof member to its new empty value.
void SetEmptyMember(Message* m, const FieldDescriptor* f) {
  // Clearing and then writing a default makes f the set member of its oneof even if its text turns
  // out to be null, for which Field writes no scalar or record. f must belong to a real oneof,
  // since the result of real_containing_oneof is used unchecked.
  const Reflection* r = m->GetReflection();
  r->ClearOneof(m, f->real_containing_oneof());
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    r->MutableMessage(m, f);
  } else {
    SetScalar(m, f, -1, Scalar{});
  }
}

// A byte string's text: nullopt for absent ("null").
Result<std::optional<std::string>> ReadBytes(std::string_view raw, bool utf8) {
  if (raw == "null") return {std::nullopt, nullptr};
  if (raw == "[]") return {std::string(), nullptr};
  if (json::KindOf(raw) != Kind::kString) {
    return {std::nullopt, json::TypeMismatch(raw, "bytes")};
  }
  auto [b, err] = ParseBytes(json::DecodeString(raw), utf8);
  if (err) return {std::nullopt, err};
  return {std::move(b), nullptr};
}

// Value has a null of its own, so Field and List pass null on to it, where for other records they
// leave the target as it is.
bool IsValueType(const FieldDescriptor* f) {
  return internal::WktOf(f->message_type()) == Wkt::kValue;
}

// Reads one JSON value into a record by mutual recursion: Record picks plain object reading or a
// well-known rule, Members matches keys to fields, and Field sends each text to Map, List, a
// nested Record or a scalar. The raw texts are views, so the input must outlive the read.
// extents_, compact_ and depth_ are the state of the descent; Any swaps the first two while it
// reads a text of its own and then puts them back.
class Reader {
 public:
  // extents, when given, are those of the text that the raw texts handed
  // to Record lie in; they spare splitting from rescanning nested values.
  Reader(const Unmarshaler& o, const json::Extents* extents)
      : o_(o), extents_(extents) {}

  // Reads raw into the record *m: its well-known rule, or an object.
  Error Record(std::string_view raw, Message* m) {
    // The tokenizer bounds the nesting of the text, and each level of it
    // takes at most a few records (a Value holding a ListValue, an Any and
    // what it holds); this bound only backs that up.
    if (++depth_ > 3 * json::kMaxDepth) return internal::DepthError();
    Wkt w = internal::WktOf(m->GetDescriptor());
    Error err = w == Wkt::kNone ? Object(raw, m) : WellKnown(raw, m, w);
    --depth_;
    return err;
  }

 private:
  Error Object(std::string_view raw, Message* m) {
    auto split =
        json::SplitObject(raw, internal::TypeRef(m->GetDescriptor()), extents_);
    if (split.err) return split.err;
    return Members(split.value, m);
  }

  // Reads an object's members into the fields of *m.
  Error Members(const std::vector<json::Member>& members, Message* m) {
    const Descriptor* d = m->GetDescriptor();
    const Reflection* r = m->GetReflection();
    // An empty object changes nothing: m isn't cleared, so values it already had stay.
    if (members.empty()) return nullptr;
    // The keys of index view the names in members, which has to outlive it. used and left record
    // which members a field has claimed, so that leftovers can be found at the end and later
    // stages skipped once none remain.
    std::unordered_map<std::string_view, size_t> index;
    for (size_t i = 0; i < members.size(); ++i)
      index.emplace(members[i].name, i);
    std::vector<bool> used(members.size());
    size_t left = members.size();
    auto take = [&](const std::string& key) -> const json::Member* {
      auto it = index.find(key);
      if (it == index.end()) return nullptr;
      // A field whose name equals its JSON name asks for the same key twice; counting it twice
      // would make left reach zero too early.
      if (!used[it->second]) {
        used[it->second] = true;
        --left;
      }
      return &members[it->second];
    };
    // Plain fields by either key (the JSON name wins), and each oneof by
    // its own name, at its place.
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (const OneofDescriptor* oneof = f->real_containing_oneof()) {
        // The oneof is handled once, at its first member. Its own name is accepted as a key with
        // null, which clears it; its members are read in the next loop and so win over that null.
        if (oneof->field(0) != f) continue;
        const json::Member* mem = take(oneof->name());
        if (mem == nullptr) continue;
        if (mem->raw != "null") {
          return json::TypeMismatch(mem->raw, "oneof " + oneof->name());
        }
        r->ClearOneof(m, oneof);
        continue;
      }
      // Both keys are taken even though one wins, so that the other isn't reported as unknown.
      const json::Member* by_name = take(f->name());
      const json::Member* by_json = take(f->json_name());
      const json::Member* mem = by_json != nullptr ? by_json : by_name;
      if (mem == nullptr) continue;
      if (Error e = Field(mem->raw, m, f)) return e;
    }
    // Oneof members; of two members of one oneof the one read last stays.
    for (int k = 0; left > 0 && k < d->real_oneof_decl_count(); ++k) {
      // Descriptors list real oneofs before the synthetic ones of proto3 optional fields, so this
      // bound leaves the synthetic ones out; their fields were read as plain fields above.
      const OneofDescriptor* oneof = d->oneof_decl(k);
      // The order is that of the declaration, not of the text: with a declared before b,
      // {"b":2,"a":1} ends with b set.
      for (int j = 0; j < oneof->field_count(); ++j) {
        const FieldDescriptor* f = oneof->field(j);
        const json::Member* by_name = take(f->name());
        const json::Member* by_json = take(f->json_name());
        const json::Member* mem = by_json != nullptr ? by_json : by_name;
        if (mem == nullptr) continue;
        SetEmptyMember(m, f);
        if (Error e = Field(mem->raw, m, f)) return e;
      }
    }
    if (left > 0 && d->extension_range_count() > 0) {
      std::vector<const FieldDescriptor*> exts;
      // Extensions aren't among d's own fields, so they are fetched from the pool.
      // FindAllExtensions promises no order; sorting by number fixes the order of reading and thus
      // which error is met first.
      d->file()->pool()->FindAllExtensions(d, &exts);
      std::sort(exts.begin(), exts.end(),
                [](const FieldDescriptor* a, const FieldDescriptor* b) {
                  return a->number() < b->number();
                });
      for (const FieldDescriptor* f : exts) {
        const json::Member* mem = take("[" + f->full_name() + "]");
        if (mem == nullptr) continue;
        // Clearing first lets a null drop an earlier value of a scalar extension, where a null for
        // a plain number field keeps it.
        r->ClearField(m, f);
        if (Error e = Field(mem->raw, m, f)) return e;
      }
    }
    if (left > 0 && !o_.AllowUnknownFields) {
      for (size_t i = 0; i < members.size(); ++i) {
        if (!used[i]) {
          return Errorf("unknown field {} in {}", QuoteCut(members[i].name),
                        internal::TypeRef(d));
        }
      }
    }
    return nullptr;
  }

  // Reads raw into the field f of *m.
  Error Field(std::string_view raw, Message* m, const FieldDescriptor* f) {
    // A map field counts as repeated too, so is_map has to be asked first.
    if (f->is_map()) return Map(raw, m, f);
    if (f->is_repeated()) return List(raw, m, f);
    const Reflection* r = m->GetReflection();
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // Null leaves a record field untouched, and absent if it was absent. A Value goes on, so
      // that Record can store the null in it.
      if (raw == "null" && !IsValueType(f)) return nullptr;
      Message* sub = r->MutableMessage(m, f);
      // The new text replaces an earlier record and isn't merged with it.
      sub->Clear();
      return Record(raw, sub);
    }
    if (f->type() == FieldDescriptor::TYPE_BYTES) {
      auto [b, err] = ReadBytes(raw, o_.EnableUTF8BytesToString);
      if (err) return err;
      if (b) {
        r->SetString(m, f, std::move(*b));
      } else if (f->real_containing_oneof() != nullptr) {
        r->SetString(m, f, std::string());  // the member stays set
      } else {
        // Null clears a plain bytes field, while for the scalars below it keeps the old value.
        r->ClearField(m, f);
      }
      return nullptr;
    }
    Scalar v;
    if (Error err = ParseScalar(raw, f, &v)) return err;
    // Without set the text was null: an earlier value stays, or the empty one that SetEmptyMember
    // gave a oneof member.
    if (v.set) SetScalar(m, f, -1, v);
    return nullptr;
  }

  // Replaces the list with one element per JSON element. The elements are added first and then
  // filled by index, so a null number keeps its default and its place: [1,null,3] gives 1, 0, 3. A
  // null for the whole list leaves the old one alone, while [] empties it.
  Error List(std::string_view raw, Message* m, const FieldDescriptor* f) {
    if (raw == "null") return nullptr;
    auto [elems, err] = json::SplitArray(raw, "list", extents_);
    if (err) return err;
    const Reflection* r = m->GetReflection();
    r->ClearField(m, f);
    for (size_t i = 0; i < elems.size(); ++i) AddDefault(m, f);
    for (size_t i = 0; i < elems.size(); ++i) {
      const int idx = static_cast<int>(i);
      std::string_view e = elems[i];
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        if (e == "null" && !IsValueType(f)) continue;
        if (Error err2 = Record(e, r->MutableRepeatedMessage(m, f, idx)))
          return err2;
      } else if (f->type() == FieldDescriptor::TYPE_BYTES) {
        auto [b, err2] = ReadBytes(e, o_.EnableUTF8BytesToString);
        if (err2) return err2;
        if (b) r->SetRepeatedString(m, f, idx, std::move(*b));
      } else {
        Scalar v;
        if (Error err2 = ParseScalar(e, f, &v)) return err2;
        if (v.set) SetScalar(m, f, idx, v);
      }
    }
    return nullptr;
  }

  // Replaces the map by adding one entry message per member and filling its key and value as
  // fields of that entry. A null number keeps the entry's default, so {"a":null} on a map to int32
  // gives a the value 0. A null for the whole map leaves the old one alone.
  Error Map(std::string_view raw, Message* m, const FieldDescriptor* f) {
    if (raw == "null") return nullptr;
    auto [members, err] = json::SplitObject(raw, "map", extents_);
    if (err) return err;
    const Reflection* r = m->GetReflection();
    const FieldDescriptor* kf = f->message_type()->map_key();
    const FieldDescriptor* vf = f->message_type()->map_value();
    r->ClearField(m, f);
    for (const json::Member& mem : members) {
      Message* entry = r->AddMessage(m, f);
      if (kf->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        entry->GetReflection()->SetString(entry, kf, mem.name);
      } else {
        Scalar k;
        // The name comes without its quotes, so the key "7" arrives as 7 and is parsed like an
        // unquoted number.
        if (Error e = ParseScalar(mem.name, kf, &k)) return e;
        if (k.set) SetScalar(entry, kf, -1, k);
      }
      if (Error e = Field(mem.raw, entry, vf)) return e;
    }
    return nullptr;
  }

  // Reads the records that have a JSON form of their own. Field and List stop null for records
  // other than Value, so null arrives here for a Value or when it is the whole input.
  Error WellKnown(std::string_view raw, Message* m, Wkt w) {
    const Descriptor* d = m->GetDescriptor();
    const Reflection* r = m->GetReflection();
    switch (w) {
      case Wkt::kWrapper:
        // A wrapper is written as its bare value: 5 for an Int32Value goes straight into its
        // single field.
        return Field(raw, m, d->field(0));
      case Wkt::kAny:
        return Any(raw, m);
      case Wkt::kDuration:
      case Wkt::kTimestamp: {
        const bool dur = w == Wkt::kDuration;
        auto [text, err] = StringContent(raw, dur ? "Duration" : "Timestamp");
        if (err) return err;
        auto [sn, perr] = dur ? ParseDuration(text) : ParseTimestamp(text);
        if (perr) {
          return Errorf("bad {}: {}", dur ? "Duration" : "Timestamp", perr);
        }
        // The fields are written once the parse has succeeded, so bad text leaves m as it was.
        r->SetInt64(m, d->FindFieldByName("seconds"), sn.seconds);
        r->SetInt32(m, d->FindFieldByName("nanos"), sn.nanos);
        return nullptr;
      }
      case Wkt::kStruct: {
        auto [members, err] = json::SplitObject(raw, "Struct", extents_);
        if (err) return Errorf("bad StructValue: {}", err);
        const FieldDescriptor* ff = d->FindFieldByName("fields");
        const FieldDescriptor* kf = ff->message_type()->map_key();
        const FieldDescriptor* vf = ff->message_type()->map_value();
        r->ClearField(m, ff);
        for (const json::Member& mem : members) {
          Message* entry = r->AddMessage(m, ff);
          entry->GetReflection()->SetString(entry, kf, mem.name);
          Message* value = entry->GetReflection()->MutableMessage(entry, vf);
          // The target is known to be a Value, which takes null as well, so Record is called
          // without Field's null check. The error names the key, and nested structs add one such
          // prefix for each level.
          if (Error e = Record(mem.raw, value)) {
            return Errorf("bad value in StructValue for key {}: {}",
                          QuoteCut(mem.name), e);
          }
        }
        return nullptr;
      }
      case Wkt::kListValue: {
        auto [elems, err] = json::SplitArray(raw, "ListValue", extents_);
        if (err) return Errorf("bad ListValue: {}", err);
        const FieldDescriptor* vf = d->FindFieldByName("values");
        r->ClearField(m, vf);
        for (size_t i = 0; i < elems.size(); ++i) r->AddMessage(m, vf);
        for (size_t i = 0; i < elems.size(); ++i) {
          // Null elements aren't skipped as in List, because each target here is a Value that
          // stores them.
          if (Error e = Record(elems[i], r->MutableRepeatedMessage(
                                             m, vf, static_cast<int>(i)))) {
            return e;
          }
        }
        return nullptr;
      }
      case Wkt::kValue:
        return Value(raw, m);
      case Wkt::kNone:
        break;
    }
    return Object(raw, m);
  }

  // The content of a JSON string; "null" reads as the empty text.
  static Result<std::string> StringContent(std::string_view raw,
                                           std::string_view target) {
    // ParseDuration and ParseTimestamp both refuse an empty text, so a null ends in their error.
    if (raw == "null") return {std::string(), nullptr};
    if (json::KindOf(raw) != Kind::kString) {
      return {{}, json::TypeMismatch(raw, target)};
    }
    return {json::DecodeString(raw), nullptr};
  }

  // Picks the member of Value by the kind of the text: 1.5 goes to number_value and true to
  // bool_value, while an array or object becomes a nested ListValue or Struct read by Record. One
  // level of JSON nesting thus costs two records.
  Error Value(std::string_view raw, Message* m) {
    const Descriptor* d = m->GetDescriptor();
    const Reflection* r = m->GetReflection();
    if (raw == "null") {
      // null_value is a oneof member holding an enum, so writing its 0 is what marks the Value as
      // null rather than unset.
      r->SetEnumValue(m, d->FindFieldByName("null_value"), 0);
      return nullptr;
    }
    switch (json::KindOf(raw)) {
      case Kind::kNumber: {
        auto [v, err] = json::ParseDouble(raw);
        // A number that ParseDouble refuses leaves the switch and is reported below with its text.
        if (err) break;
        r->SetDouble(m, d->FindFieldByName("number_value"), v);
        return nullptr;
      }
      case Kind::kString:
        r->SetString(m, d->FindFieldByName("string_value"),
                     json::DecodeString(raw));
        return nullptr;
      case Kind::kBool:
        r->SetBool(m, d->FindFieldByName("bool_value"), raw == "true");
        return nullptr;
      case Kind::kArray:
        return Record(raw,
                      r->MutableMessage(m, d->FindFieldByName("list_value")));
      case Kind::kObject:
        return Record(raw,
                      r->MutableMessage(m, d->FindFieldByName("struct_value")));
      case Kind::kNull:
        break;
    }
    return Errorf("unrecognized type for Value {}", QuoteCut(raw));
  }

  // Finds the record type by "@type", reads the content into a new record of that type and stores
  // that record encoded as bytes. A type with a JSON form of its own is read from the "value"
  // member; other types have their fields beside "@type", so an object with "@type" and "a":1 is
  // read as {"a":1}.
  Error Any(std::string_view raw, Message* m) {
    const Descriptor* d = m->GetDescriptor();
    const Reflection* r = m->GetReflection();
    auto split = json::SplitObject(raw, "Any", extents_);
    if (split.err) return split.err;
    const std::vector<json::Member>& members = split.value;
    auto find = [&members](std::string_view key) -> const json::Member* {
      for (const auto& mem : members) {
        if (mem.name == key) return &mem;
      }
      return nullptr;
    };
    const json::Member* type = find("@type");
    if (type == nullptr || type->raw == "null") {
      return NewError("Any JSON doesn't have '@type'");
    }
    if (json::KindOf(type->raw) != Kind::kString) {
      return Errorf("can't unmarshal Any's '@type': {}", QuoteCut(type->raw));
    }
    std::string url = json::DecodeString(type->raw);
    // type_url is stored before the type is resolved, so it is set even when a later step fails.
    r->SetString(m, d->FindFieldByName("type_url"), url);
    auto [rec, rerr] = internal::ResolveAny(o_.AnyResolver, url);
    if (rerr) return rerr;
    if (rec == nullptr) return Errorf("no record type for {}", Cut(url));
    Error nested;
    if (internal::WktOf(rec->GetDescriptor()) != Wkt::kNone) {
      const json::Member* value = find("value");
      if (value == nullptr || value->raw == "null") {
        return NewError("Any JSON doesn't have 'value'");
      }
      nested = Record(value->raw, rec.get());
    } else {
      // The object without "@type", written back compactly with its keys
      // in byte order.
      std::vector<const json::Member*> rest;
      for (const auto& mem : members) {
        if (&mem != type) rest.push_back(&mem);
      }
      std::sort(rest.begin(), rest.end(),
                [](const json::Member* a, const json::Member* b) {
                  return a->name < b->name;
                });
      if (compact_) {
        // Inside text written back for an outer Any, the members are
        // compact already and writing them back once more would give the
        // same text: read them as they stand, so that Anys nested in Anys
        // do not copy what they hold once per level.
        std::vector<json::Member> own;
        own.reserve(rest.size());
        for (const json::Member* mem : rest) own.push_back(*mem);
        // Members is called without Record here, so the depth has to be checked and counted by
        // hand.
        if (++depth_ > 3 * json::kMaxDepth) return internal::DepthError();
        nested = Members(own, rec.get());
        --depth_;
      } else {
        // Members b and a with values 2 and 1 become {"a":1,"b":2}. The text must not change once
        // it is scanned, because the raw views taken from it point into its buffer.
        std::string text = "{";
        for (const json::Member* mem : rest) {
          if (text.size() > 1) text.push_back(',');
          json::AppendString(&text, mem->name);
          text.push_back(':');
          text += json::Compact(mem->raw);
        }
        text.push_back('}');
        // The written-back text is a text of its own: scanned once for its
        // extents, and read with them.
        json::Extents extents;
        size_t pos = 0;
        auto scanned = json::ScanValue(text, &pos, &extents);
        if (scanned.err) return scanned.err;
        // The outer extents describe another text and can't serve to split this one, so they are
        // swapped out for the read. They are restored even when nested holds an error, and must
        // be, because extents ends with this block.
        const json::Extents* outer = extents_;
        extents_ = &extents;
        compact_ = true;
        nested = Record(text, rec.get());
        compact_ = false;
        extents_ = outer;
      }
    }
    if (nested) {
      return Errorf("can't unmarshal Any nested proto {}: {}",
                    internal::PtrTypeRef(rec->GetDescriptor()), nested);
    }
    // Encodes the record as read, so members ignored under AllowUnknownFields do not reach the
    // bytes.
    auto [bytes, eerr] = codec::Encode(*rec);
    if (eerr) {
      return Errorf("can't marshal proto {} into Any.Value: {}",
                    internal::PtrTypeRef(rec->GetDescriptor()), eerr);
    }
    r->SetString(m, d->FindFieldByName("value"), std::move(bytes));
    return nullptr;
  }

  // A reference and not a copy, so the Unmarshaler must outlive the Reader; UnmarshalNext keeps to
  // this by making the Reader a local.
  const Unmarshaler& o_;
  const json::Extents* extents_;
  // Whether the text being read is one written back for an Any.
  bool compact_ = false;
  int depth_ = 0;
};

}  // namespace

// pos_ lives in the decoder and is passed by address, so the position carries over from one call
// to the next.
Result<std::string_view> Decoder::Next(json::Extents* extents) {
  return json::ScanValue(data_, &pos_, extents);
}

Error Unmarshaler::UnmarshalNext(Decoder& d, Message* m) const {
  // Checked before Next, so a null target doesn't use up a value of the decoder.
  if (m == nullptr) return NewError("Unmarshal called with nil");
  // The value is scanned once; its containers' ends, kept from that scan,
  // let every level below split its members without scanning them again.
  json::Extents extents;
  auto [raw, err] = d.Next(&extents);
  if (err) return err;
  Reader reader(*this, &extents);
  // An error can leave m partly filled, as fields are written while they are read. Required fields
  // are checked only after the whole value is in, since until then a missing one may still come.
  if (Error e = reader.Record(raw, m)) return e;
  return CheckRequiredFields(*m);
}

// Reads the first value of data through a Decoder of its own; what follows that value isn't looked
// at here.
Error Unmarshaler::Unmarshal(std::string_view data, Message* m) const {
  Decoder d(data);
  return UnmarshalNext(d, m);
}

Error Unmarshal(std::string_view data, Message* m) {
  return Unmarshaler().Unmarshal(data, m);
}

}  // namespace quarnel::jsonpb
