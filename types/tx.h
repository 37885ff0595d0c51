// Transactions: completion, fee, hash, signing, groups and expiry.
//
// The record is the generated pb::Transaction; its behaviour lives in free
// functions here. Hash and signing digests encode the record on every call;
// nothing is cached, so a transaction changed after signing must be signed
// again.
//
// Groups: two to twenty transactions chained by their hashes (`header` is
// the first member's hash, `next` the following member's, `groupCount` the
// number of members). A group travels as one transaction, a copy of the
// first member whose `header` holds the encoding of the whole Transactions
// record; only the first member pays, for all.
#ifndef QUARNEL_TYPES_TX_H_
#define QUARNEL_TYPES_TX_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "common/crypto/crypto.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"
#include "types/config/config.h"

namespace quarnel::types {

// ---- Constants ----

// The fee grows by one minimum fee per started step of this many bytes.
inline constexpr int64_t TxFeeSizeStep = 1000;
// Bytes counted for the signature an unsigned transaction will carry.
inline constexpr int64_t SignatureSizeAllowance = 300;
// Largest encoded transaction (this size itself is allowed).
inline constexpr int64_t MaxTxSize = 100000;
// Prefix of a transaction's index key when quick indexing is on.
inline constexpr std::string_view TxHashPerfix = "TX:";
// Prefixes of the node's local index of transactions by address, and by
// address and flag; each entry holds a ReplyTxInfo encoding.
inline constexpr std::string_view TxAddrHash = "TxAddrHash:";
inline constexpr std::string_view TxAddrDirHash = "TxAddrDirHash:";

// Members of a group.
inline constexpr int32_t MinTxGroupSize = 2;
inline constexpr int32_t MaxTxGroupSize = 20;
// Expiry values up to this are block heights; above it, Unix times or
// flagged heights.
inline constexpr int64_t ExpireBound = 1000000000;
// Added to a height to mark it as a transaction height (2^62).
inline constexpr int64_t TxHeightFlag = int64_t{1} << 62;
// A flagged height is valid from this many blocks below it ...
inline constexpr int64_t LowAllowPackHeight = 30;
// ... to this many above it, both ends included.
inline constexpr int64_t HighAllowPackHeight = 90;
// Shortest lifetime set from a duration, in seconds.
inline constexpr int64_t MinExpireSeconds = 120;

// ---- Completion ----

// Completes tx for the executor execer, in place: a fresh nonce, execer as
// given, the executor's address as `to` on a parallel chain or when `to` is
// empty, and the minimum fee (the configuration's "MinFee") when `fee` is 0.
// Returns tx, or no transaction and the error of the fee computation, which
// leaves `fee` at 0.
Result<pb::Transaction*> FormatTx(const config::QuarnelConfig& cfg,
                                  std::string_view execer, pb::Transaction* tx);

// A fresh nonce: never negative. Safe from any task.
int64_t NewNonce();

// ---- Size, fee ----

// The encoded size in bytes.
int64_t Size(const pb::Transaction& tx);

// minFee * (size / 1000 + 1), where size counts 300 bytes more when tx has
// no signature; ErrTxMsgSizeTooBig (and 0) above MaxTxSize.
Result<int64_t> GetRealFee(const pb::Transaction& tx, int64_t minFee);
// Sets `fee` to GetRealFee when it is 0; a non-zero fee is kept.
Error SetRealFee(pb::Transaction* tx, int64_t minFee);
// The fee that pays for tx: the first member's when tx carries a group,
// else its own (also when the carried group does not decode or is empty).
int64_t GetTxFee(const pb::Transaction& tx);

// Size and fee bounds at a height. A transaction carrying a group is checked
// as that group. A single one: ErrTxMsgSizeTooBig above MaxTxSize; with a
// minimum fee above 0, ErrTxFeeTooLow below the fee for its size and
// ErrTxFeeTooHigh above maxFee when maxFee > 0 and "ForkBlockCheck" is
// active at the height.
Error Check(const pb::Transaction& tx, const config::QuarnelConfig& cfg,
            int64_t height, int64_t minFee, int64_t maxFee);

// ---- Hash, signing ----

// SHA-256 of the encoding of a copy holding only the schema fields, with
// `signature` and `header` empty: the same before and after signing, for
// every member copy of a group, and whatever unknown fields tx carries.
std::string Hash(const pb::Transaction& tx);
// SHA-256 of the encoding with only `signature` emptied (header and unknown
// fields kept): the digest of the bytes a signature covers.
std::string HashSign(const pb::Transaction& tx);
// The bytes a signature covers: the encoding with `signature` absent.
std::string SignData(const pb::Transaction& tx);

// Signs tx in place with the key of scheme number ty: removes `signature`,
// signs the encoding and stores a Signature record (ty, public key bytes,
// signature bytes). A text field that is not valid UTF-8 is signed as it
// encodes; such a transaction never passes CheckSign. config::ErrSign, with
// tx left as it was, when the key cannot sign: the scheme gives no
// signature or an empty one (secp256k1 and sm2 for a key of 0 modulo the
// group order N, sm2 also for N-1).
[[nodiscard]] Error Sign(pb::Transaction* tx, int32_t ty,
                         const crypto::PrivKey& priv);

// Whether tx carries a signature that verifies over its encoding without
// `signature`, with the scheme GetSignName picks for its executor. False for
// a transaction without signature and for one whose text fields are not
// valid UTF-8.
bool CheckSign(const pb::Transaction& tx);

// The address of the public key in `signature`; without a transaction or
// signature, the address of the empty public key.
std::string From(const pb::Transaction* tx);
inline std::string From(const pb::Transaction& tx) { return From(&tx); }

// ---- Forwarded to the executor type of `execer` ----

// The amount the action moves; 0 without an executor type.
Result<int64_t> Amount(const pb::Transaction& tx);
// The assets the action moves; none without an executor type.
Result<std::vector<pb::Asset>> Assets(const pb::Transaction& tx);
// The real receiver; `to` without an executor type.
std::string GetRealToAddr(const pb::Transaction& tx);
// Sender and receiver for display; (From, `to`) without an executor type.
std::pair<std::string, std::string> GetViewFromToAddr(
    const pb::Transaction& tx);
// The action's name through the executor type of `execer`, else of its real
// executor name; "unknown" without either.
std::string ActionName(const pb::Transaction& tx);
// `execer` is "coins" or "token" and the action is "withdraw".
bool IsWithdraw(const pb::Transaction& tx);

// ---- Views ----

// The JSON view: an object indented by tabs with "hash", "execer",
// "payload", "signature", "fee", "expire", "nonce", "to", "groupCount",
// "header" and "next", each left out when empty or zero. Byte strings are
// lower-case hex without prefix; the signature's in standard Base64.
std::string JSON(const pb::Transaction& tx);

// The key a transaction is indexed under: "TX:" and the hash when the
// configuration's "quickIndex" is true, else the hash itself. A value of
// "quickIndex" that is not a boolean stops the program.
std::string CalcTxKey(const config::QuarnelConfig& cfg, std::string_view hash);

// ---- Groups ----

// The group tx carries: none for a transaction outside any group
// (`groupCount` 0, `header` and `next` empty). ErrTxGroupCount for a count
// below 0, of 1 or above 20; ErrNomalTx for a count of 0 with `header` or
// `next` set; the decoder's error for a `header` that does not decode.
Result<std::optional<pb::Transactions>> GetTxGroup(const pb::Transaction& tx);

// The transaction that carries txs: a copy of the first member whose
// `header` is the encoding of txs; none for fewer than two members.
std::optional<pb::Transaction> Tx(const pb::Transactions& txs);

// Recomputes `next` and `header` of every member in place: every `header`
// becomes the first member's hash, every `next` but the last the hash of
// the following member. Counts, fees and the last `next` stay.
void RebuiltGroup(pb::Transactions* txs);

// Signs member index; ErrIndex when there is no such member, Sign's error
// when the key cannot sign.
[[nodiscard]] Error SignN(pb::Transactions* txs, int index, int32_t ty,
                          const crypto::PrivKey& priv);

// Every member's signature verifies (stops at the first that does not).
bool CheckSign(const pb::Transactions& txs);

// The group check with the forks "ForkBlockCheck" and "ForkTxGroupPara" as
// they stand at the height.
Error Check(const pb::Transactions& txs, const config::QuarnelConfig& cfg,
            int64_t height, int64_t minFee, int64_t maxFee);
// The group check, each failure by its error, the first one returned:
// member count; per member size and parallel-chain title; the
// parallel-chain rules (blockCheck/paraGroup tell which forks hold); fees
// of later members; the total fee against the first member's; the header,
// count and next links of every member.
Error CheckWithFork(const pb::Transactions& txs,
                    const config::QuarnelConfig& cfg, bool blockCheck,
                    bool paraGroup, int64_t height, int64_t minFee,
                    int64_t maxFee);

// ---- Expiry ----

// Sets `expire` from d: a flagged height when "TxHeight" is on and d is
// above the flag; a block height when d is at most ExpireBound; else d is a
// duration in nanoseconds and `expire` becomes now + max(d, 120 s) in
// whole Unix seconds.
void SetExpire(pb::Transaction* tx, const config::QuarnelConfig& cfg,
               int64_t d);
// Sets the expiry of member index; nothing for an index out of range.
void SetExpire(pb::Transactions* txs, const config::QuarnelConfig& cfg,
               int index, int64_t d);

// Whether tx (or any member of the group it carries) has expired at a
// block of this height and time.
bool IsExpire(const pb::Transaction& tx, const config::QuarnelConfig& cfg,
              int64_t height, int64_t blocktime);
// Whether any member has expired.
bool IsExpire(const pb::Transactions& txs, const config::QuarnelConfig& cfg,
              int64_t height, int64_t blocktime);

// The height an expire value names when "TxHeight" is on, "ForkTxHeight"
// is active at the height and the value is above the flag; else -1.
int64_t GetTxHeight(const config::QuarnelConfig& cfg, int64_t expire,
                    int64_t height);

}  // namespace quarnel::types

#endif  // QUARNEL_TYPES_TX_H_
