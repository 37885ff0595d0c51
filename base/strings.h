// Text helpers shared by the whole tree.
#ifndef QUARNEL_BASE_STRINGS_H_
#define QUARNEL_BASE_STRINGS_H_

#include <string>
#include <string_view>

namespace quarnel {

// The upper camel form of a schema name, as the generated accessors, record
// members and wrappers of the records are named: "groupCount" ->
// "GroupCount", "asset_exec" -> "AssetExec", "p2pversion" -> "P2Pversion",
// a leading "_" becomes "X". An "_" before a lower-case letter is dropped
// and the letter raised; other "_" stay; a letter after a digit is raised.
std::string CamelCase(std::string_view name);

}  // namespace quarnel

#endif  // QUARNEL_BASE_STRINGS_H_
