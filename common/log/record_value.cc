// Records are written in their compact text form.
#include "common/log/value.h"
#include "types/codec/codec.h"

namespace quarnel::log {

Value MessageValue(const google::protobuf::Message* m) {
  return Value(Value::Rep(Shown{::quarnel::codec::String(m)}));
}

}  // namespace quarnel::log
