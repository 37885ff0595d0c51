// The JSON text of a record with every field written, default values
// included (byte strings as "0x" hex, field names as in JSON, enumerations
// by name, no indentation).
#ifndef QUARNEL_TYPES_PBJSON_H_
#define QUARNEL_TYPES_PBJSON_H_

#include <google/protobuf/message.h>

#include <string>

#include "base/error.h"

namespace quarnel::types {

// The text, or no text and the JSON writer's error.
Result<std::string> PBToJSON(const google::protobuf::Message* r);

}  // namespace quarnel::types

#endif  // QUARNEL_TYPES_PBJSON_H_
