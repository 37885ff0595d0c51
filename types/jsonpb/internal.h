// Pieces shared by the JSON writer and reader.
#ifndef QUARNEL_TYPES_JSONPB_INTERNAL_H_
#define QUARNEL_TYPES_JSONPB_INTERNAL_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "types/jsonpb/jsonpb.h"

namespace quarnel::jsonpb::internal {

using google::protobuf::Descriptor;

// The protobuf well-known types with a JSON form of their own.
enum class Wkt {
  kNone,
  kAny,
  kDuration,
  kTimestamp,
  kStruct,
  kListValue,
  kValue,
  kWrapper,  // BoolValue, BytesValue, DoubleValue, ... UInt64Value
};
Wkt WktOf(const Descriptor* d);
void BuildTables();
bool IsNullValueEnum(const FieldDescriptor* f);

// NaN, +Inf or -Inf for the raw texts "\"NaN\"", "\"Infinity\"" and
// "\"-Infinity\"".
std::optional<double> NonFinite(std::string_view raw);

// A record type as a value of that type prints it ("types.Int64"), and as
// a reference to one ("*types.Int64").
std::string TypeRef(const Descriptor* d);
std::string PtrTypeRef(const Descriptor* d);

// A field's member name: the schema name in upper camel case ("GroupCount",
// "AssetExec", "P2PVersion" style).
std::string MemberName(const FieldDescriptor* f);

// The error for values nested deeper than json::kMaxDepth.
Error DepthError();

// Resolves a type URL with the resolver, or the default resolution.
Result<std::unique_ptr<Message>> ResolveAny(const jsonpb::AnyResolver* r,
                                            std::string_view type_url);

}  // namespace quarnel::jsonpb::internal

#endif  // QUARNEL_TYPES_JSONPB_INTERNAL_H_
