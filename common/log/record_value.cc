// Records are written in their compact text form.
#include "common/log/value.h"

#ifdef QUARNEL_LOG_HAVE_RECORDS
#include "types/codec.h"
#endif

namespace quarnel::log {

Value MessageValue(const google::protobuf::Message* m) {
#ifdef QUARNEL_LOG_HAVE_RECORDS
  return Value(Value::Rep(Shown{::quarnel::types::String(m)}));
#else
  // Until the records library is part of the build.
  if (m == nullptr) return Value(Value::Rep(Shown{"<nil>"}));
  return Value(Value::Rep(Shown{m->ShortDebugString()}));
#endif
}

}  // namespace quarnel::log
