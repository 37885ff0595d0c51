// Records are written in their compact text form.
#include "common/log/value.h"
#include "types/codec.h"

namespace quarnel::log {

Value MessageValue(const google::protobuf::Message* m) {
  return Value(Value::Rep(Shown{::quarnel::types::String(m)}));
}

}  // namespace quarnel::log
