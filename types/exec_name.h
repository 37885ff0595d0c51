// Executor names: the shapes a transaction's executor name takes on the main
// chain, for user executors ("user." prefix) and on a parallel chain (the
// chain's title "user.p.<name>." in front), and the choice of the signature
// scheme name for a signature type.
//
// The stripping functions return a part of their argument (a view into the
// same bytes), so the argument must outlive the result.
#ifndef QUARNEL_TYPES_EXEC_NAME_H_
#define QUARNEL_TYPES_EXEC_NAME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "types/config/config.h"

namespace quarnel::types {

// Prefix of user executor names. ParaKey ("user.p.") is in config.h.
inline constexpr std::string_view UserKey = "user.";

// The executor name that a transaction of cfg's chain carries for the
// executor name: a leading "#" (with at least one byte after it) selects the
// main chain's name; names already of a parallel chain stay; on a parallel
// chain other names get the title in front.
std::string ExecName(const config::QuarnelConfig& cfg, std::string_view name);

// On a parallel chain, execer without this chain's own title; elsewhere
// execer unchanged.
std::string_view GetParaExec(const config::QuarnelConfig& cfg,
                             std::string_view execer);

// execer without any parallel-chain title "user.p.<name>."; unchanged when
// it has no such title or nothing follows it.
std::string_view GetParaExecName(std::string_view execer);

// The name under which the executor is registered: the parallel-chain title
// removed, then "user.<x>.<rest>" reduced to x.
std::string_view GetRealExecName(std::string_view execer);

// Whether name may be used by a transaction whose executor is execer:
// 3 to 100 bytes, no "-" or "#", equal to execer or to its real name, and
// either a user executor or one of the names allowed without the prefix.
bool IsAllowExecName(std::string_view name, std::string_view execer);

// exec is a parallel-chain name that begins with title.
bool IsSpecificParaExecName(std::string_view title, std::string_view exec);

// The signature scheme name for signType in transactions of execer: the
// answer of execer's executor type when it has one that answers, else the
// signature registry's name ("unknown" for an unregistered number).
std::string GetSignName(std::string_view execer, int32_t signType);

}  // namespace quarnel::types

#endif  // QUARNEL_TYPES_EXEC_NAME_H_
