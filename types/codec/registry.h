// Registration of records by name and of schema files by file name.
//
// Each schema file's start-up step registers its records, in declaration
// order, under "types." followed by the record name, then its
// gzip-compressed descriptor under the file's name.
#ifndef QUARNEL_TYPES_CODEC_REGISTRY_H_
#define QUARNEL_TYPES_CODEC_REGISTRY_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "types/proto/pb.h"

namespace quarnel::codec {

// Files prototype under name. A name already taken keeps the first
// registration and writes "proto: duplicate proto type registered: <name>"
// to standard error. A null prototype is ignored. A type filed under several
// names keeps the first name as its own.
void RegisterType(std::string_view name,
                  const google::protobuf::Message* prototype);

// The prototype registered under name, or null. Names are case-sensitive.
const google::protobuf::Message* FindType(std::string_view name);

// The name under which the record's type is registered, or "" if none.
std::string TypeName(const google::protobuf::Message& m);

// Files a gzip-compressed descriptor under a file name (replacing any).
void RegisterFile(std::string_view file_name, std::string gz_descriptor);

// The gzip-compressed descriptor filed under the file name, or "".
std::string FileDescriptorGz(std::string_view file_name);

// Registers every record of the file (declaration order) under its full
// name ("types." and the record name) and then its gzip-compressed
// descriptor under the file's name.
void RegisterSchemaFile(const google::protobuf::FileDescriptor* file);

// The record's Descriptor operation: the gzip-compressed descriptor of its
// schema file and its index path (its position among the file's messages).
struct DescriptorInfo {
  std::string gz_descriptor;
  std::vector<int> index;
};
DescriptorInfo Descriptor(const google::protobuf::Message& m);

// Number of registered record names.
size_t RegisteredTypeCount();

// The gzip-compressed descriptor of a schema file, as RegisterSchemaFile
// files it (computed once per file).
std::string CompressedDescriptor(const google::protobuf::FileDescriptor* file);

// Reads a gzip-compressed descriptor back. Corrupt or truncated input gives
// an error and leaves *out unspecified.
Error ParseFileDescriptorGz(std::string_view gz,
                            google::protobuf::FileDescriptorProto* out);

}  // namespace quarnel::codec

#endif  // QUARNEL_TYPES_CODEC_REGISTRY_H_
