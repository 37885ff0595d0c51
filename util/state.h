// State-side helpers: hashes of the state tree's nodes, the keys of managed
// configuration items, and the accumulators that the node's statistics
// walks feed one stored account at a time.
#ifndef QUARNEL_UTIL_STATE_H_
#define QUARNEL_UTIL_STATE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db.pb.h"
#include "statistic.pb.h"
#include "types/codec/codec.h"
#include "types/config/config.h"

namespace quarnel::util {

inline constexpr std::string_view ManagePrefix = "mavl-";
inline constexpr std::string_view ConfigPrefix = "mavl-config-";
// Hashes longer than this stand for their last this-many bytes in a node.
inline constexpr size_t sha256Len = 32;

// SHA-256 of the node's encoding.
std::string Hash(const pb::LeafNode& node);
// SHA-256 of the node's encoding with each child hash longer than 32 bytes
// cut to its last 32 bytes. The node itself is not changed.
std::string Hash(const pb::InnerNode& node);

// "mavl-manage-" followed by key.
std::string ManageKey(std::string_view key);
// "mavl-config-", a dash and key (two dashes in a row).
std::string ConfigKey(std::string_view key);
// ManageKey where "ForkExecKey" is active at the height, else ConfigKey.
std::string ManaeKeyWithHeigh(const config::QuarnelConfig& cfg,
                              std::string_view key, int64_t height);

// Adds the balance of one stored account to a walk of total coins while
// fewer than `count` accounts are counted; at the first account beyond,
// records its key in `nextKey`. The value is true when the walk should stop
// there. A value that is not an account stops the walk with the decoding
// error, so the caller can tell a partial total from a complete one.
Result<bool> IterateRangeByStateHash(pb::ReplyGetTotalCoins* r,
                                     std::string_view key,
                                     std::string_view value);

// Adds one stored account to the balances held in an executor: its free and
// frozen amounts to the totals and one item. A value that is not an account
// is logged and skipped.
void AddItem(pb::ReplyGetExecBalance* r, std::string_view execAddr,
             std::string_view value);

}  // namespace quarnel::util

#endif  // QUARNEL_UTIL_STATE_H_
