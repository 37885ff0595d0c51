// Named built-in configuration texts. The table starts empty; every
// configuration object copies each entry to its keyed value "cfg." followed
// by the name.
#ifndef QUARNEL_TYPES_CHAINCFG_CHAINCFG_H_
#define QUARNEL_TYPES_CHAINCFG_CHAINCFG_H_

#include <map>
#include <string>
#include <string_view>

namespace quarnel::chaincfg {

// Files a text under a name; a name already taken stops the program with
// "chaincfg: config <name> registered twice".
void Register(std::string_view name, std::string text);

// The text filed under name, or "".
std::string Load(std::string_view name);

// A copy of the whole table.
std::map<std::string, std::string> All();

}  // namespace quarnel::chaincfg

#endif  // QUARNEL_TYPES_CHAINCFG_CHAINCFG_H_
