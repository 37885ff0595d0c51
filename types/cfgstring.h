// The built-in default configuration: a single-node test chain titled
// "local".
#ifndef QUARNEL_TYPES_CFGSTRING_H_
#define QUARNEL_TYPES_CFGSTRING_H_

#include <string_view>

namespace quarnel::types {

extern const std::string_view cfgstring;

}  // namespace quarnel::types

#endif  // QUARNEL_TYPES_CFGSTRING_H_
