// The project codec: the one entry for encoding, sizing and decoding records.
//
// Every record of the system is a protobuf-generated message (package
// `types`, C++ namespace ::types, aliased as quarnel::pb). All code encodes,
// sizes and decodes records through these functions, never through the
// generated SerializeTo*/ParseFrom* methods, because the system's wire rules
// differ from protobuf C++ in places:
//
//  - plain fields are written by ascending number, then the set oneof
//    member, then the unknown bytes in the order read;
//  - a oneof member read twice replaces the first (no merge);
//  - a text holding invalid UTF-8 is still encoded or decoded in full, and
//    then the error names the first such field;
//  - failure texts are the system's own ("unexpected EOF", ...).
//
// Transactions, their signatures, lists of transactions and blocks are
// written by a writer of their own through their generated accessors.
// Generated serialization is used underneath for every other record type
// that reaches no map: where a reachable record has a oneof member numbered
// below a plain field, the member is then moved behind the plain fields (a
// move planned once per record type; no length changes). The texts are
// checked on the record or on the bytes written. Generated parsing is used
// for record types that reach no map, and only for input whose tags and
// varints it reads as this system does, in which no oneof gets a
// sub-record member twice in one record (it would merge them) and no record
// of the older form has a field that it would keep as unknown; where it
// fails, the exact reflection-based path decodes again from the start.
// Tests and the fuzz target prove these paths equal to the exact ones over
// every registered record type.
//
// Unknown fields are kept in the record's UnknownFieldSet, which holds them
// parsed rather than as raw bytes: they are written back after the known
// fields in the order read, with tags and varints in their shortest form
// (a non-minimal varint inside an unknown field comes back minimal, and a
// group's end tag comes back with the group's own number).
//
// The codec relies on protobuf's own log lines being dropped (the records'
// start-up step does so): generated code logs each invalid text it meets.
#ifndef QUARNEL_TYPES_CODEC_CODEC_H_
#define QUARNEL_TYPES_CODEC_CODEC_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "types/proto/pb.h"

namespace quarnel::codec {

using Message = google::protobuf::Message;

// The encoding of m. A null m fails with "proto: Marshal called with nil".
// With invalid UTF-8 in a text field the full encoding is returned together
// with the error.
Result<std::string> Encode(const Message* m);
inline Result<std::string> Encode(const Message& m) { return Encode(&m); }

// Appends the encoding of m to *out.
Error EncodeAppend(const Message& m, std::string* out);

// The exact length of Encode(m); 0 for null.
size_t Size(const Message* m);
inline size_t Size(const Message& m) { return Size(&m); }

// Resets *m and decodes data into it. On failure the fields decoded before
// the failure stay in *m. Errors: ErrUnexpectedEOF() for input that ends
// inside a tag or value or holds a malformed varint; "proto: can't skip
// unknown wire type N"; "proto: field \"types.X.name\" contains invalid
// UTF-8" (after decoding everything); "proto: exceeded maximum recursion
// depth" for sub-records (or unknown groups) nested more than 100 deep;
// "proto: invalid field number" for an unknown field number above 2^29-1.
Error Decode(std::string_view data, Message* m);

// Decodes data into *m without clearing it first.
Error DecodeMerge(std::string_view data, Message* m);

// The compact one-line text form; "<nil>" for null.
std::string String(const Message* m);
inline std::string String(const Message& m) { return String(&m); }

// Record equality: same type, equal fields (a null and an empty byte
// string are equal), equal unknown bytes. Two nulls are equal.
bool Equal(const Message* a, const Message* b);

// Merges src into *dst by the system's rules (unknown bytes of src, when it
// has any, replace those of dst).
void Merge(Message* dst, const Message& src);

// Empties the unknown bytes of m and, recursively, of every sub-record.
void DiscardUnknown(Message* m);

// The "unexpected EOF" error value of decoding (compare with ==).
const Error& ErrUnexpectedEOF();

// Marks every record of the schema file as of the older form: decoding
// drops unknown fields and no text is checked for UTF-8. Called by the
// start-up step of the file's owner.
void SetOlderForm(std::string_view file_name);
bool IsOlderForm(const google::protobuf::Descriptor* d);

}  // namespace quarnel::codec

#endif  // QUARNEL_TYPES_CODEC_CODEC_H_
