// Transaction groups and expiry.
#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/stop.h"
#include "types/config/errors.h"
#include "types/config/tables.h"
#include "types/config/time.h"
#include "types/tx.h"

namespace quarnel::types {
namespace {

// Same rule as the fee of a single transaction, over the group's total:
// saturates rather than overflows.
int64_t AddFee(int64_t a, int64_t b) {
  int64_t out = 0;
  // Overflow needs both operands to have the same sign, so the sign of b alone tells which end was
  // passed. The maximum plus 5 stays at the maximum, so a huge total cannot wrap to a small one
  // that a low fee would cover.
  if (__builtin_add_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<int64_t>::min()
                 : std::numeric_limits<int64_t>::max();
  }
  return out;
}

// Whether the configuration's "TxHeight" is on. The configuration always
// stores it as a boolean; anything else is a broken configuration.
bool TxHeightEnabled(const config::QuarnelConfig& cfg) {
  // A missing key counts as off, while a value of another type stops the program.
  auto [v, err] = cfg.G("TxHeight");
  if (err) return false;
  const bool* on = v.AsBool();
  if (on == nullptr) Panic("TxHeight must be a boolean");
  return *on;
}

// One field holds three kinds of expiry: 0 never expires, values up to ExpireBound are block
// heights, and larger ones are either a flagged height or a block time. The height form expires at
// the height itself: 100 is still good at 99 and expired at 100.
bool isExpire(const pb::Transaction& tx, const config::QuarnelConfig& cfg,
              int64_t height, int64_t blocktime) {
  const int64_t e = tx.expire();
  if (e == 0) return false;
  if (e <= ExpireBound) return height >= e;
  // A result of -1 means the value is not a flagged height here, so it falls through to the block
  // time comparison.
  const int64_t t = GetTxHeight(cfg, e, height);
  if (t > 0) {
    // Both ends of the window around t are still valid, and a transaction also counts as expired
    // while the chain is too far below t.
    return height < t - LowAllowPackHeight || height > t + HighAllowPackHeight;
  }
  return blocktime >= e;
}

}  // namespace

// Callers must tell three results apart: no group and no error for an ordinary transaction, no
// group with an error for a malformed one, or the decoded group. The number of decoded members is
// not compared with the count here; CheckWithFork does that.
Result<std::optional<pb::Transactions>> GetTxGroup(const pb::Transaction& tx) {
  const int32_t count = tx.groupcount();
  if (count < 0 || count == 1 || count > MaxTxGroupSize) {
    return {std::nullopt, config::ErrTxGroupCount};
  }
  if (count == 0) {
    if (tx.next().empty() && tx.header().empty())
      return {std::nullopt, nullptr};
    return {std::nullopt, config::ErrNomalTx};
  }
  pb::Transactions txs;
  if (Error err = codec::Decode(tx.header(), &txs)) return {std::nullopt, err};
  return {std::move(txs), nullptr};
}

// Packs a group into one transaction, which GetTxGroup unpacks again. The result is a copy of the
// first member whose header holds the encoded group instead of the first member's hash. The hash
// ignores the header, so it stays that of the first member.
std::optional<pb::Transaction> Tx(const pb::Transactions& txs) {
  if (txs.txs_size() < MinTxGroupSize) return std::nullopt;
  pb::Transaction tx(txs.txs(0));
  // The bytes as they encode, as the hashes take them: a text that is not
  // valid UTF-8 (Encode's only error) is still encoded in full.
  tx.set_header(codec::Encode(txs).value);
  return tx;
}

// Links the members from last to first, because a hash covers next: a member's hash is final only
// once its own next is set. With three members, 1 gets the hash of 2, then 0 gets the hash of 1.
// Group counts must be set before this call and signatures made after it, since both depend on the
// order.
void RebuiltGroup(pb::Transactions* txs) {
  const int n = txs->txs_size();
  if (n == 0) return;
  std::string header = Hash(txs->txs(0));
  for (int i = n - 1; i >= 0; --i) {
    txs->mutable_txs(i)->set_header(header);
    if (i != 0) {
      txs->mutable_txs(i - 1)->set_next(Hash(txs->txs(i)));
    } else {
      header = Hash(txs->txs(0));
    }
  }
  // The header set in the loop above came from member 0 before its next was final, so each member
  // now gets the final hash. This leaves the links intact, as the hash skips the header.
  for (int i = 0; i < n; ++i) txs->mutable_txs(i)->set_header(header);
}

Error SignN(pb::Transactions* txs, int index, int32_t ty,
            const crypto::PrivKey& priv) {
  if (index < 0 || index >= txs->txs_size()) return config::ErrIndex;
  return Sign(txs->mutable_txs(index), ty, priv);
}

// An empty group passes, so the member count has to be checked separately.
bool CheckSign(const pb::Transactions& txs) {
  for (const pb::Transaction& tx : txs.txs()) {
    if (!CheckSign(tx)) return false;
  }
  return true;
}

Error Check(const pb::Transactions& txs, const config::QuarnelConfig& cfg,
            int64_t height, int64_t minFee, int64_t maxFee) {
  return CheckWithFork(txs, cfg, cfg.IsFork(height, "ForkBlockCheck"),
                       cfg.IsFork(height, "ForkTxGroupPara"), height, minFee,
                       maxFee);
}

Error CheckWithFork(const pb::Transactions& txs,
                    const config::QuarnelConfig& cfg, bool blockCheck,
                    bool paraGroup, int64_t height, int64_t minFee,
                    int64_t maxFee) {
  const int n = txs.txs_size();
  if (n < MinTxGroupSize) return config::ErrTxGroupCountLessThanTwo;

  // Members are values in the list, so none can be absent.
  std::set<std::string, std::less<>> titles;
  // Only parallel chain members add a title, so one title in the set does not rule out main chain
  // members. That is why the prefix is scanned again below.
  for (const pb::Transaction& tx : txs.txs()) {
    // The single-transaction check without a minimum fee: the size only.
    if (Size(tx) > MaxTxSize) return config::ErrTxMsgSizeTooBig;
    auto [title, isPara] = config::GetParaExecTitleName(tx.execer());
    if (isPara) titles.insert(std::move(title));
  }

  if (paraGroup) {
    if (titles.size() > 1) {
      config::TLog().Info("txgroup has multi para transaction");
      return config::ErrTxGroupParaCount;
    }
    if (titles.size() == 1) {
      for (const pb::Transaction& tx : txs.txs()) {
        if (!std::string_view(tx.execer()).starts_with(config::ParaKey)) {
          config::TLog().Error("para txgroup has main chain transaction");
          return config::ErrTxGroupParaMainMixed;
        }
      }
    }
  }

  for (int i = 1; i < n; ++i) {
    if (txs.txs(i).fee() != 0) return config::ErrTxGroupFeeNotZero;
  }

  int64_t total = 0;
  // The first member pays for the whole group. Two small members that each need 100000 require
  // 200000 on the first and 0 on the second.
  for (const pb::Transaction& tx : txs.txs()) {
    auto [fee, err] = GetRealFee(tx, minFee);
    if (err) return err;
    total = AddFee(total, fee);
  }
  const pb::Transaction& first = txs.txs(0);
  if (first.fee() < total) return config::ErrTxFeeTooLow;
  if (first.fee() > maxFee && maxFee > 0 && blockCheck)
    return config::ErrTxFeeTooHigh;

  std::vector<std::string> hashes;
  hashes.reserve(n);
  for (const pb::Transaction& tx : txs.txs()) hashes.push_back(Hash(tx));
  for (int k = 0; k < n; ++k) {
    const pb::Transaction& tx = txs.txs(k);
    // The first member's header is compared with its own hash; once that has passed, comparing the
    // others with it ties them to the same hash.
    const std::string& want = k == 0 ? hashes[0] : first.header();
    if (tx.header() != want) return config::ErrTxGroupHeader;
    if (tx.groupcount() > MaxTxGroupSize)
      return config::ErrTxGroupCountBigThanMaxSize;
    if (tx.groupcount() != n) return config::ErrTxGroupCount;
    if (k < n - 1) {
      if (tx.next() != hashes[k + 1]) return config::ErrTxGroupNext;
    } else if (!tx.next().empty()) {
      return config::ErrTxGroupNext;
    }
  }
  return nullptr;
}

// ---- Expiry ----

void SetExpire(pb::Transaction* tx, const config::QuarnelConfig& cfg,
               int64_t d) {
  // Only the configuration switch counts here, while GetTxHeight also asks for the fork at the
  // given height.
  if (TxHeightEnabled(cfg) && d > TxHeightFlag) {
    tx->set_expire(d);
    return;
  }
  if (d <= ExpireBound) {
    tx->set_expire(d);
    return;
  }
  constexpr int64_t kSecond = 1000000000;
  // Above ExpireBound, d is a duration in nanoseconds, raised to the minimum lifetime. What gets
  // stored is an absolute time in seconds, which isExpire compares with the block time.
  const int64_t lifetime = std::max(d, MinExpireSeconds * kSecond);
  const int64_t now = config::NowUnixNano();
  // Whole seconds of the current time, rounded down also before 1970.
  const int64_t nowSec = now / kSecond - (now % kSecond < 0 ? 1 : 0);
  tx->set_expire(nowSec + lifetime / kSecond);
}

void SetExpire(pb::Transactions* txs, const config::QuarnelConfig& cfg,
               int index, int64_t d) {
  // An index out of range is ignored without an error, unlike in SignN.
  if (index < 0 || index >= txs->txs_size()) return;
  SetExpire(txs->mutable_txs(index), cfg, d);
}

bool IsExpire(const pb::Transaction& tx, const config::QuarnelConfig& cfg,
              int64_t height, int64_t blocktime) {
  // A header that does not decode makes no group: the transaction's own
  // expiry counts (Check reports the bad header).
  auto group = GetTxGroup(tx).value;
  if (group) return IsExpire(*group, cfg, height, blocktime);
  return isExpire(tx, cfg, height, blocktime);
}

bool IsExpire(const pb::Transactions& txs, const config::QuarnelConfig& cfg,
              int64_t height, int64_t blocktime) {
  // One expired member expires the whole group.
  for (const pb::Transaction& tx : txs.txs()) {
    if (isExpire(tx, cfg, height, blocktime)) return true;
  }
  return false;
}

int64_t GetTxHeight(const config::QuarnelConfig& cfg, int64_t expire,
                    int64_t height) {
  if (TxHeightEnabled(cfg) && cfg.IsFork(height, "ForkTxHeight") &&
      expire > TxHeightFlag) {
    // The comparison is strict, so a flagged height is at least 1 and cannot be confused with -1.
    return expire - TxHeightFlag;
  }
  return -1;
}

}  // namespace quarnel::types
