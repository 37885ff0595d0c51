// Balance queries through the node's queue API: what the ledger's query
// operations (DB::GetBalance, DB::GetExecBalance, ... in account.h) share
// with their callers and tests.
//
// These operations never read the ledger's own state store: they ask the
// node's store by state hash (StoreGet, StoreList, StoreGetTotalCoins of
// client::QueueProtocolAPI) and decode the replies. They hold no state and
// take no lock; the API object is the caller's and is only used during the
// call.
#ifndef QUARNEL_ACCOUNT_QUERY_H_
#define QUARNEL_ACCOUNT_QUERY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quarnel::account {

// Most items one GetExecBalance page asks the node for. A request's count
// above this, or none (0 or less), is lowered to it; nextKey continues.
inline constexpr int64_t MaxExecBalanceCount = 1000;

// The node answered a StoreGet with another number of values than keys
// asked for, so its values cannot be matched to the addresses.
extern const Error ErrReplyCount;  // "store reply does not match the keys"

// The end of a listing of keys under prefix: a copy whose last byte below
// 0xFF is raised by one. Bytes 0xFF after it stay (so "a\xff" gives
// "b\xff"), and a prefix of only 0xFF bytes, or an empty one, comes back
// unchanged. Listings here only ever hand it prefixes ending in "-" or ":".
// This is deliberately not the storage layer's prefix bound (db::bytesPrefix),
// which drops trailing 0xFF bytes: the node's listing expects this form.
std::string genPrefixEdge(std::string_view prefix);

}  // namespace quarnel::account

#endif  // QUARNEL_ACCOUNT_QUERY_H_
