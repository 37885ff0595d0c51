// JSON form of records: proto3 JSON with byte strings as "0x" hex.
//
// Writing (Marshaler) and reading (Unmarshaler) work over protobuf
// reflection, so they serve every record type, the protobuf well-known
// types included. The form differs from protobuf's own JSON mapping:
//
//  - byte strings are "0x" followed by lower-case hex, never base64; the
//    reader also takes "", "0X" hex, "str://" followed by raw text, null
//    (absent), exactly [] (present and empty) and, with an option, any
//    UTF-8 text;
//  - fields stand in declaration order, a oneof at its first member's place;
//  - integer fields take only integer literals, bare or quoted;
//  - null leaves a field as it was, except a byte string, which it empties;
//  - the reader does not clear the record first.
//
// A singular byte string without explicit presence cannot be told apart
// from an empty one in C++, so an empty one counts as absent: it is left
// out, or written as null with EmitDefaults. Empty lists and maps likewise
// count as absent.
#ifndef QUARNEL_TYPES_JSONPB_JSONPB_H_
#define QUARNEL_TYPES_JSONPB_JSONPB_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quarnel::jsonpb {

namespace json {
class Extents;
}  // namespace json

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// A byte string's text in none of the accepted forms.
extern const Error ErrBytesFormat;

// Finds the record type that an Any's type URL names.
class AnyResolver {
 public:
  virtual ~AnyResolver() = default;
  // A new empty record of the named type.
  virtual Result<std::unique_ptr<Message>> Resolve(
      std::string_view type_url) const = 0;
};

// A byte sink for the writer.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view data) = 0;
};

// The writer's options; the zero value is the default writer.
struct Marshaler {
  // Enumeration values as numbers instead of names.
  bool EnumsAsInts = false;
  // Fields holding their default value are written too.
  bool EmitDefaults = false;
  // Byte strings that are valid UTF-8 are written as JSON text.
  bool EnableUTF8BytesToString = false;
  // When not empty, lays the output over lines, one Indent per level.
  std::string Indent;
  // Keys are the schema names instead of the protobuf JSON names.
  bool OrigName = false;
  // Resolves Any type URLs; null means DefaultResolveAny.
  const jsonpb::AnyResolver* AnyResolver = nullptr;

  // Writes the JSON text of m to w in one write. Nothing is written when
  // the text cannot be made.
  Error Marshal(Writer& w, const Message* m) const;
  // The JSON text of m; empty on error.
  Result<std::string> MarshalToString(const Message* m) const;
};

// Reading state over one input that holds several JSON values in turn.
class Decoder {
 public:
  explicit Decoder(std::string_view data) : data_(data) {}
  // The raw text of the next value; json::ErrEOF when none is left. With
  // extents, the ends of its containers are recorded there.
  Result<std::string_view> Next(json::Extents* extents = nullptr);

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The reader's options; the zero value is the default reader.
struct Unmarshaler {
  // Keys that name no field are ignored instead of failing the reading.
  bool AllowUnknownFields = false;
  // A byte string may be given as any text, read as its UTF-8 bytes.
  bool EnableUTF8BytesToString = false;
  // Resolves Any type URLs; null means DefaultResolveAny.
  const jsonpb::AnyResolver* AnyResolver = nullptr;

  // Reads the first JSON value of data into *m; what follows it is not
  // examined. *m is not cleared first, and keeps what was read before a
  // failure.
  Error Unmarshal(std::string_view data, Message* m) const;
  // Reads the next JSON value of d into *m.
  Error UnmarshalNext(Decoder& d, Message* m) const;
};

// Unmarshal with default options.
Error Unmarshal(std::string_view data, Message* m);

// The bytes of a byte string's JSON text content: "" gives no bytes,
// "str://" the rest of the text, "0x"/"0X" its hex (FromHex), and with
// utf8 any other valid UTF-8 text its bytes; else ErrBytesFormat.
Result<std::string> ParseBytes(std::string_view text, bool utf8);

// Fails with "required field %q is not set" for an absent required
// sub-record or byte string anywhere in m.
Error CheckRequiredFields(const Message& m);

// A new empty record of the type named by the URL's part after its last
// "/": first from the record registry, else from the generated pool; else
// fails with "unknown message type %q".
Result<std::unique_ptr<Message>> DefaultResolveAny(std::string_view type_url);

// The key of a field: its protobuf JSON name, or its schema name with
// orig_name.
std::string JsonKey(const FieldDescriptor* f, bool orig_name);

}  // namespace quarnel::jsonpb

#endif  // QUARNEL_TYPES_JSONPB_JSONPB_H_
