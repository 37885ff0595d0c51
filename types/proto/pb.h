// The generated records of the chain's schema files live in the namespace of
// their package, ::types. Hand-written code names them through the alias
// quarnel::pb (pb::Transaction), which keeps them apart from the hand-written
// quarnel::types.
#ifndef QUARNEL_TYPES_PROTO_PB_H_
#define QUARNEL_TYPES_PROTO_PB_H_

namespace types {}  // namespace types

namespace quarnel {
namespace pb = ::types;
}  // namespace quarnel

#endif  // QUARNEL_TYPES_PROTO_PB_H_
