/*
 * Holds the rules that reading and writing protobuf messages as JSON have in common: which message
 * types get special treatment, how types and fields are named in errors, how bytes are spelled as
 * text, and how the type in an Any is found. It also walks a message tree for required fields,
 * with CheckRequired visiting a message's fields and CheckField descending into their values. That
 * recursion carries a depth, bounded by the same limit as the tokenizer. The lookup tables are
 * filled once by an init step and only read after that.
 */
#include "types/jsonpb/jsonpb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "base/init.h"
#include "base/quote.h"
#include "base/strings.h"
#include "common/hex.h"
#include "types/codec/registry.h"
#include "types/jsonpb/internal.h"
#include "types/jsonpb/json_text.h"

namespace quarnel::jsonpb {

// Given by ParseBytes for text that has no known prefix and cannot be taken as plain text. A
// failed hex decoding returns its own error instead.
const Error ErrBytesFormat = NewError("ErrBytesFormat");

namespace internal {
namespace {

// The map is allocated and never freed, so it stays usable while other static objects are
// destroyed at exit. The transparent comparator allows lookups by string_view without building a
// string.
const std::map<std::string, Wkt, std::less<>>& WktTable() {
  static const auto* const table = new std::map<std::string, Wkt, std::less<>>{
      {"google.protobuf.Any", Wkt::kAny},
      {"google.protobuf.Duration", Wkt::kDuration},
      {"google.protobuf.Timestamp", Wkt::kTimestamp},
      {"google.protobuf.Struct", Wkt::kStruct},
      {"google.protobuf.ListValue", Wkt::kListValue},
      {"google.protobuf.Value", Wkt::kValue},
      {"google.protobuf.BoolValue", Wkt::kWrapper},
      {"google.protobuf.BytesValue", Wkt::kWrapper},
      {"google.protobuf.DoubleValue", Wkt::kWrapper},
      {"google.protobuf.FloatValue", Wkt::kWrapper},
      {"google.protobuf.Int32Value", Wkt::kWrapper},
      {"google.protobuf.Int64Value", Wkt::kWrapper},
      {"google.protobuf.StringValue", Wkt::kWrapper},
      {"google.protobuf.UInt32Value", Wkt::kWrapper},
      {"google.protobuf.UInt64Value", Wkt::kWrapper},
  };
  return *table;
}

// The keys include the JSON quotes because lookups use raw value text: "NaN" in quotes is found, a
// bare NaN is not.
const std::map<std::string, double, std::less<>>& NonFiniteTable() {
  static const auto* const table =
      new std::map<std::string, double, std::less<>>{
          {"\"NaN\"", std::numeric_limits<double>::quiet_NaN()},
          {"\"Infinity\"", std::numeric_limits<double>::infinity()},
          {"\"-Infinity\"", -std::numeric_limits<double>::infinity()},
      };
  return *table;
}

}  // namespace

void BuildTables() {
  WktTable();
  NonFiniteTable();
}

Wkt WktOf(const Descriptor* d) {
  const auto& table = WktTable();
  auto it = table.find(d->full_name());
  return it == table.end() ? Wkt::kNone : it->second;
}

// The kind is tested first because enum_type() gives no descriptor for a field that is not an
// enum.
bool IsNullValueEnum(const FieldDescriptor* f) {
  return f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM &&
         f->enum_type()->full_name() == "google.protobuf.NullValue";
}

std::optional<double> NonFinite(std::string_view raw) {
  const auto& table = NonFiniteTable();
  auto it = table.find(raw);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Gives the last part of the package, a dot, and the type name with nesting shown by underscores:
// message Outer.Inner in package a.b becomes "b.Outer_Inner". Without a package it is just
// "Outer_Inner".
std::string TypeRef(const Descriptor* d) {
  const std::string& pkg = d->file()->package();
  std::string name = d->full_name();
  if (!pkg.empty()) name = name.substr(pkg.size() + 1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  size_t dot = pkg.rfind('.');
  std::string last = dot == std::string::npos ? pkg : pkg.substr(dot + 1);
  return last.empty() ? name : last + "." + name;
}

std::string PtrTypeRef(const Descriptor* d) { return "*" + TypeRef(d); }

std::string MemberName(const FieldDescriptor* f) {
  return CamelCase(f->name());
}

Error DepthError() {
  return Errorf("JSON nested deeper than {} levels", json::kMaxDepth);
}

// A resolver supplied by the caller replaces the default one entirely; when it fails, its error is
// returned and the default is not tried.
Result<std::unique_ptr<Message>> ResolveAny(const jsonpb::AnyResolver* r,
                                            std::string_view type_url) {
  if (r != nullptr) return r->Resolve(type_url);
  return DefaultResolveAny(type_url);
}

}  // namespace internal

namespace {

using internal::Wkt;

Error RequiredMissing(const FieldDescriptor* f) {
  return Errorf("required field {} is not set", Quote(internal::MemberName(f)));
}

Error CheckRequired(const Message& m, int depth);

Error CheckField(const Message& m, const FieldDescriptor* f, int depth) {
  const auto* refl = m.GetReflection();
  // Map fields also count as repeated, so this test must come first. Otherwise each entry would be
  // checked as a message and use up a depth level of its own.
  if (f->is_map()) {
    const FieldDescriptor* vf = f->message_type()->map_value();
    if (vf->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return nullptr;
    for (int i = 0, n = refl->FieldSize(m, f); i < n; ++i) {
      const Message& entry = refl->GetRepeatedMessage(m, f, i);
      const Message& value = entry.GetReflection()->GetMessage(entry, vf);
      if (Error err = CheckRequired(value, depth + 1)) return err;
    }
    return nullptr;
  }
  if (f->is_repeated()) {
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return nullptr;
    for (int i = 0, n = refl->FieldSize(m, f); i < n; ++i) {
      if (Error err =
              CheckRequired(refl->GetRepeatedMessage(m, f, i), depth + 1)) {
        return err;
      }
    }
    return nullptr;
  }
  if (f->type() == FieldDescriptor::TYPE_BYTES) {
    if (f->is_required() && !refl->HasField(m, f)) return RequiredMissing(f);
    return nullptr;
  }
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    // GetMessage on an unset field returns the default instance. Descending into that would report
    // required fields of a message that is not there.
    if (!refl->HasField(m, f)) {
      return f->is_required() ? RequiredMissing(f) : nullptr;
    }
    return CheckRequired(refl->GetMessage(m, f), depth + 1);
  }
  return nullptr;
}

// The root has depth 0, so messages nested 200 levels below it pass and the next level fails.
// Well-known types are not entered, which leaves an Any's payload unchecked here.
Error CheckRequired(const Message& m, int depth) {
  if (depth > json::kMaxDepth) return internal::DepthError();
  const auto* d = m.GetDescriptor();
  if (internal::WktOf(d) != Wkt::kNone) return nullptr;
  const auto* refl = m.GetReflection();
  // Goes by the descriptor and not by the fields that are set, since a missing required field
  // would not be listed among those.
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (const auto* oneof = f->real_containing_oneof()) {
      if (refl->GetOneofFieldDescriptor(m, oneof) != f) continue;
    }
    if (Error err = CheckField(m, f, depth)) return err;
  }
  // Extensions are not among the descriptor's own fields, so they are picked out of the set fields
  // here; the ordinary ones were handled above.
  std::vector<const FieldDescriptor*> set;
  refl->ListFields(m, &set);
  for (const FieldDescriptor* f : set) {
    if (!f->is_extension()) continue;
    if (Error err = CheckField(m, f, depth)) return err;
  }
  return nullptr;
}

// The tables are built on first use; building them at start keeps every
// later use a plain read.
void InitJson() { internal::BuildTables(); }

}  // namespace

Result<std::string> ParseBytes(std::string_view text, bool utf8) {
  if (text.empty()) return {std::string(), nullptr};
  if (text.starts_with("str://")) return {std::string(text.substr(6)), nullptr};
  if (text.starts_with("0x") || text.starts_with("0X")) {
    auto [b, err] = common::FromHex(text);
    if (err) return {{}, err};
    return {std::move(b), nullptr};
  }
  if (utf8 && json::ValidUtf8(text)) return {std::string(text), nullptr};
  return {{}, ErrBytesFormat};
}

Error CheckRequiredFields(const Message& m) { return CheckRequired(m, 0); }

// The type name is what follows the last slash, so "x/y/a.B" and "a.B" both look up a.B. The codec
// registry is asked first, then the types compiled into the program. Prototypes are shared, so the
// caller gets and owns a new empty message made from one.
Result<std::unique_ptr<Message>> DefaultResolveAny(std::string_view type_url) {
  size_t slash = type_url.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? type_url : type_url.substr(slash + 1);
  if (const Message* proto = codec::FindType(name)) {
    return {std::unique_ptr<Message>(proto->New()), nullptr};
  }
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  if (const auto* d = pool->FindMessageTypeByName(std::string(name))) {
    const Message* proto =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
    if (proto != nullptr)
      return {std::unique_ptr<Message>(proto->New()), nullptr};
  }
  return {nullptr, Errorf("unknown message type {}", QuoteCut(name))};
}

// json_name() is the lowerCamelCase form of the field name unless the .proto sets one explicitly.
std::string JsonKey(const FieldDescriptor* f, bool orig_name) {
  return orig_name ? f->name() : f->json_name();
}

QUARNEL_INIT_STEP(kInitRankJson, InitJson);

}  // namespace quarnel::jsonpb
