/*
 * Turns a protobuf message into JSON text by setting up and running a jsonpb Marshaler on each
 * call.
 */
#include "types/pbjson.h"

#include "types/jsonpb/jsonpb.h"

namespace quarnel::types {

Result<std::string> PBToJSON(const google::protobuf::Message* r) {
  jsonpb::Marshaler m;
  m.EmitDefaults = true;
  auto [text, err] = m.MarshalToString(r);
  if (err) return {"", err};
  return {std::move(text), nullptr};
}

}  // namespace quarnel::types
