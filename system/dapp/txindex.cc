/*
 * Answers queries on the transaction index from the driver's local store. GetTxsByAddr turns
 * address and flag into a key prefix, and height and index into a start key through
 * HeightIndexStr, then lists and decodes the entries. The two count methods read the store
 * directly, and a missing store gives an error instead of a stop.
 */
#include "system/dapp/txindex.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "system/dapp/driver.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"
#include "types/tx.h"

namespace quarnel::dapp {

// Positions stay distinct only while index is below 100000: (1, 100000) and (2, 0) both give
// 200000.
std::string HeightIndexStr(int64_t height, int64_t index) {
  // Heights come from queries; unsigned arithmetic keeps a huge one from
  // being undefined behaviour.
  uint64_t pos =
      static_cast<uint64_t>(height) * 100000u + static_cast<uint64_t>(index);
  return fmt::format("{:018}", static_cast<int64_t>(pos));
}

Result<std::unique_ptr<pb::ReplyTxInfos>> DriverBase::GetTxsByAddr(
    const pb::ReqAddr& req) {
  std::string prefix;
  if (req.flag() == 0) {
    // The closing colon keeps address A from also matching AB.
    prefix = fmt::format("{}{}:", types::TxAddrHash, req.addr());
  } else if (req.flag() > 0) {
    prefix =
        fmt::format("{}{}:{}:", types::TxAddrDirHash, req.addr(), req.flag());
  } else {
    return {nullptr, NewError("flag unknown")};
  }
  // These reads serve queries, whose stops nothing catches.
  if (localdb_ == nullptr) return {nullptr, config::ErrNotInited};
  db::KVDB& local = *localdb_;
  std::optional<std::string_view> start;
  std::string startKey;
  // Height -1 means no start key. startKey is declared outside this block because start only views
  // it and List reads it later.
  if (req.height() != -1) {
    startKey = prefix + HeightIndexStr(req.height(), req.index());
    start = startKey;
  }
  auto [values, err] = local.List(prefix, start, req.count(), req.direction());
  if (err) return {nullptr, err};
  if (values.empty()) return {nullptr, NewError("tx does not exist")};
  auto out = std::make_unique<pb::ReplyTxInfos>();
  out->mutable_txinfos()->Reserve(static_cast<int>(values.size()));
  for (const std::string& v : values) {
    // One undecodable entry fails the whole listing; no partial result is returned.
    if (Error derr = codec::Decode(v, out->add_txinfos())) {
      return {nullptr, derr};
    }
  }
  return {std::move(out), nullptr};
}

Result<std::unique_ptr<pb::Int64>> DriverBase::GetPrefixCount(
    const pb::ReqKey& req) {
  if (localdb_ == nullptr) return {nullptr, config::ErrNotInited};
  auto out = std::make_unique<pb::Int64>();
  out->set_data(localdb_->PrefixCount(req.key()));
  return {std::move(out), nullptr};
}

Result<std::unique_ptr<pb::Int64>> DriverBase::GetAddrTxsCount(
    const pb::ReqKey& req) {
  if (localdb_ == nullptr) return {nullptr, config::ErrNotInited};
  auto out = std::make_unique<pb::Int64>();
  auto [value, err] = localdb_->Get(req.key());
  // Any failure to read a count reads as no transactions.
  if (err || value.empty()) return {std::move(out), nullptr};
  pb::Int64 stored;
  // Decoding into stored first keeps a half-decoded value out of the reply, which then stays 0.
  if (codec::Decode(value, &stored).ok()) out->set_data(stored.data());
  return {std::move(out), nullptr};
}

}  // namespace quarnel::dapp
