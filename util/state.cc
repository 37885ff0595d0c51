/*
 * Hashes state tree nodes, builds keys for managed configuration items and accumulates account
 * balances. Node hashes are SHA-256 over the encoded record, with long child hashes shortened
 * first. The accumulators decode one stored account per call and keep their running totals in the
 * reply record the caller passes in, so the same record must be handed to each step of a walk.
 */
#include "util/state.h"

#include <fmt/format.h>

#include "account.pb.h"
#include "common/crypto/crypto.h"
#include "types/codec/codec.h"
#include "types/config/tables.h"

namespace quarnel::util {
namespace {

// The result is a view into h, so the caller's string must outlive it. A 33-byte hash loses its
// first byte; 32 bytes or fewer pass through whole.
std::string_view Last32(std::string_view h) {
  return h.size() > sha256Len ? h.substr(h.size() - sha256Len) : h;
}

// Sums of balances wrap like the node's 64-bit arithmetic instead of
// overflowing (stored balances are bounded far below the limit).
int64_t Add(int64_t a, int64_t b) {
  // Unsigned addition wraps by definition where signed overflow would be undefined: the largest
  // int64 plus 1 becomes the smallest.
  return static_cast<int64_t>(static_cast<uint64_t>(a) +
                              static_cast<uint64_t>(b));
}

}  // namespace

// The nodes hold no text, so their encoding cannot fail.
std::string Hash(const pb::LeafNode& node) {
  return crypto::Sha256(codec::Encode(node).value);
}

std::string Hash(const pb::InnerNode& node) {
  const std::string_view left = Last32(node.lefthash());
  const std::string_view right = Last32(node.righthash());
  // Equal sizes mean nothing was cut, so the node can be encoded without copying it.
  if (left.size() == node.lefthash().size() &&
      right.size() == node.righthash().size()) {
    return crypto::Sha256(codec::Encode(node).value);
  }
  pb::InnerNode cut(node);
  // left still points into node, not into cut, so overwriting the copy's fields leaves both views
  // valid.
  cut.set_lefthash(std::string(left));
  cut.set_righthash(std::string(right));
  return crypto::Sha256(codec::Encode(cut).value);
}

std::string ManageKey(std::string_view key) {
  return fmt::format("{}-{}", fmt::format("{}manage", ManagePrefix), key);
}

std::string ConfigKey(std::string_view key) {
  // The prefix already ends in a dash, so key "a" gives "mavl-config--a". Dropping either dash
  // would address a different key.
  return fmt::format("{}-{}", ConfigPrefix, key);
}

std::string ManaeKeyWithHeigh(const config::QuarnelConfig& cfg,
                              std::string_view key, int64_t height) {
  if (cfg.IsFork(height, "ForkExecKey")) return ManageKey(key);
  return ConfigKey(key);
}

Result<bool> IterateRangeByStateHash(pb::ReplyGetTotalCoins* r,
                                     std::string_view key,
                                     std::string_view value) {
  const log::Logger& tlog = config::TLog();
  tlog.Debug("ReplyGetTotalCoins.IterateRangeByStateHash", "key",
             std::string(key));
  pb::Account acc;
  // Decoding comes before the count check, so a bad value reports an error even once the count is
  // reached. num, amount and nextkey stay as they were.
  if (Error err = codec::Decode(value, &acc)) {
    tlog.Error("ReplyGetTotalCoins.IterateRangeByStateHash", "err", err);
    return {true, err};
  }
  if (r->num() < r->count()) {
    r->set_num(r->num() + 1);
    r->set_amount(Add(r->amount(), acc.balance()));
    return {false, nullptr};
  }
  // This account is not added, so a later walk can begin at its key without counting it twice.
  // With a count of 0, that is the first account.
  r->set_nextkey(std::string(key));
  return {true, nullptr};
}

void AddItem(pb::ReplyGetExecBalance* r, std::string_view execAddr,
             std::string_view value) {
  const log::Logger& tlog = config::TLog();
  pb::Account acc;
  // Decoding into a local first means a bad value leaves the totals and the item list untouched.
  if (Error err = codec::Decode(value, &acc)) {
    tlog.Error("ReplyGetExecBalance.AddItem", "err", err);
    return;
  }
  tlog.Info("acc:", "value", log::MessageValue(&acc));
  // Adding both parts here keeps amount equal to active plus frozen: balance 10 and frozen 4 add
  // 14, 10 and 4.
  r->set_amount(Add(r->amount(), Add(acc.balance(), acc.frozen())));
  r->set_amountactive(Add(r->amountactive(), acc.balance()));
  r->set_amountfrozen(Add(r->amountfrozen(), acc.frozen()));
  pb::ExecBalanceItem* item = r->add_items();
  item->set_execaddr(std::string(execAddr));
  item->set_frozen(acc.frozen());
  item->set_active(acc.balance());
}

}  // namespace quarnel::util
