// Blocks: hashes in their old and new forms, the header, the signature
// check of a block and of its transactions, and the picking of one
// parallel chain's transactions out of an executed block.
#ifndef QUARNEL_TYPES_BLOCK_H_
#define QUARNEL_TYPES_BLOCK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blockchain.pb.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"
#include "types/config/config.h"

namespace quarnel::types {

// ---- Hashes and header ----

// The new form where "ForkBlockHash" is active at the block's height, else
// the old form.
std::string Hash(const pb::Block& b, const config::QuarnelConfig& cfg);
// The old form below forkheight, the new form from it on.
std::string HashByForkHeight(const pb::Block& b, int64_t forkheight);
// SHA-256 of the encoding of a header with version, parentHash, txHash,
// blockTime, height, difficulty, stateHash and txCount.
std::string HashNew(const pb::Block& b);
// SHA-256 of the encoding of a header with version, parentHash, txHash,
// blockTime and height only.
std::string HashOld(const pb::Block& b);

// The header of the new form with `hash` = Hash(cfg); no signature.
pb::Header GetHeader(const pb::Block& b, const config::QuarnelConfig& cfg);

// ---- Signatures ----

// Whether sign verifies data with the scheme GetSignName picks for execer
// and the signature's type. False for a scheme that is not registered and
// for key or signature bytes the scheme refuses.
bool CheckSign(std::string_view data, std::string_view execer,
               const pb::Signature& sign);

// The block's own signature, when it has one, over Hash(cfg); then every
// transaction's, checked in parallel on as many workers as the machine has
// logical processors.
bool CheckSign(const pb::Block& b, const config::QuarnelConfig& cfg);

// Checks the signatures of task on n workers (at least one, whatever n
// says). Stops handing out work at the first failure and returns false
// once the checks in progress have finished; true when every signature
// verifies, also for no transactions.
bool checkAll(const google::protobuf::RepeatedPtrField<pb::Transaction>& task,
              int n);

// The number of logical processors, read once; at least 1.
int NumCPU();

// ---- Parallel chains ----

// The transactions of the parallel chain title in the detail's block, each
// with its receipt and position, under the block's header. A group member
// brings its whole group.
pb::ParaTxDetail FilterParaTxsByTitle(const pb::BlockDetail& detail,
                                      const config::QuarnelConfig& cfg,
                                      std::string_view title);

// The details of the group that holds tx at position index, and the
// position after the group. The group starts where a transaction's hash
// equals tx's header (searched back from index, else 0) and holds
// groupCount transactions. Positions stay inside the block, and the
// returned position is always after index: a group that would end at or
// before index is taken as tx alone.
std::pair<std::vector<pb::TxDetail>, int64_t> filterParaTxGroup(
    const pb::BlockDetail& detail, const pb::Transaction& tx, int64_t index);

// ---- Sizes ----

int64_t Size(const pb::Block& b);
int64_t Size(const pb::BlockDetail& b);
int64_t Size(const pb::Header& h);
int64_t Size(const pb::ParaTxDetail& p);

}  // namespace quarnel::types

#endif  // QUARNEL_TYPES_BLOCK_H_
