// The node's local index of transactions by address, as contracts read it
// (DriverBase::GetTxsByAddr, GetPrefixCount, GetAddrTxsCount in driver.h).
//
// The node writes the index; keys, with no terminator:
//
//   types::TxAddrHash    + addr + ":" + position               ReplyTxInfo
//   types::TxAddrDirHash + addr + ":" + flag + ":" + position  ReplyTxInfo
//
// where position is HeightIndexStr(height, index), so that one address's
// keys sort by block height, then by place in the block. The per-address
// counts are Int64 records under keys the caller names.
#ifndef QUARNEL_SYSTEM_DAPP_TXINDEX_H_
#define QUARNEL_SYSTEM_DAPP_TXINDEX_H_

#include <cstdint>
#include <string>

namespace quarnel::dapp {

// The decimal of height * 100000 + index, zero-filled to 18 characters
// (a minus sign counts as one). The product wraps around as int64
// arithmetic does rather than overflow.
std::string HeightIndexStr(int64_t height, int64_t index);

}  // namespace quarnel::dapp

#endif  // QUARNEL_SYSTEM_DAPP_TXINDEX_H_
