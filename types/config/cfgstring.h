// The built-in default configuration: a single-node test chain titled
// "local".
#ifndef QUARNEL_TYPES_CONFIG_CFGSTRING_H_
#define QUARNEL_TYPES_CONFIG_CFGSTRING_H_

#include <string_view>

namespace quarnel::config {

extern const std::string_view cfgstring;

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_CFGSTRING_H_
