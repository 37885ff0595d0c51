// The account ledger: balances of one asset in the chain's state store.
//
// An asset is named by the executor that keeps it and its symbol: the native
// coin is "coins" with the configured coin symbol, a token is "token" with
// its symbol. For every address the ledger holds
//
//   a plain account      "mavl-<exec>-<symbol>-<addr>"
//   exec accounts        "mavl-<exec>-<symbol>-exec-<E>:<addr>"
//
// where E is the address of a contract (executor) that holds part of the
// address's funds. Each value is an `Account` record (currency 0, free
// `balance`, `frozen`, `addr`); an address with nothing stored has 0 and 0.
//
// Amounts are int64 fixed-point numbers with 8 decimals. An amount given to
// a changing operation is valid when 0 < amount < MaxCoin (10^17). No
// balance ever grows past what int64 holds: an addition that would
// overflow fails with ErrAmount and writes nothing. Minting and the genesis
// allocation may not raise a balance above MaxTokenBalance.
//
// Every changing operation writes the changed accounts to the store at once
// and returns a receipt (ty 2) repeating those writes, in order, with one
// log per changed account. On an error it returns no receipt and has
// written nothing, except where a composite operation says otherwise.
//
// Errors (types/errors.h, compared by identity): ErrExecNameNotAllow,
// ErrSymbolNameNotAllow (construction), ErrInvalidAddress (an address text
// holding ":", which would let one account's key pose as another's),
// ErrSendSameToRecv, ErrAmount, ErrNoBalance, ErrNotAllowDeposit.
//
// Stops (quarnel::Stop, caught by the contract dispatch around an action):
// a failed store read other than a missing key, a stored account that does
// not decode, a record that does not encode, a failed store write, and an
// operation on a ledger with no store ("account ledger has no state
// store"). A stop between two writes leaves the first write in the store.
//
// Thread safety: none. Reads build their key in buffers kept by the ledger,
// and the changes work on account records it keeps for reuse (with the
// bytes it last wrote for them), so one ledger must not be used by two
// threads at once. The store is the caller's and must
// outlive the ledger (or be replaced with SetDB first); the key handed to a
// store read is valid only during that read.
#ifndef QUARNEL_ACCOUNT_ACCOUNT_H_
#define QUARNEL_ACCOUNT_ACCOUNT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account.pb.h"
#include "base/error.h"
#include "common.pb.h"
#include "common/db/kv.h"
#include "common/log/log.h"
#include "statistic.pb.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"
#include "types/config/config.h"

namespace quarnel::client {
class QueueProtocolAPI;
}  // namespace quarnel::client

namespace quarnel::account {

// Amounts must stay below this (10^17).
inline constexpr int64_t MaxCoin = 100000000000000000;
// Minting and the genesis allocation keep a balance at or below this.
inline constexpr int64_t MaxTokenBalance = 9000000000000000000;

// True when 0 < amount < MaxCoin.
inline bool CheckAmount(int64_t amount) {
  return amount > 0 && amount < MaxCoin;
}

// The ledger's logger ("module" "account"), made at start.
const log::Logger& ALog();

using ReceiptResult = Result<std::unique_ptr<pb::Receipt>>;

class DB {
 public:
  // ---- Binding ----

  // Binds the state store (not owned; null unbinds) and returns this ledger.
  DB& SetDB(db::KV* store);

  // ---- Plain accounts ----

  // The stored account of addr; a missing key gives an account with addr
  // set and zero amounts. Reads through the ledger's key buffer.
  pb::Account LoadAccount(std::string_view addr);
  // One pair: the key of acc.addr() and acc's encoding.
  std::vector<pb::KeyValue> GetKVSet(const pb::Account& acc) const;
  // Writes acc under the key of its addr.
  void SaveAccount(const pb::Account& acc);
  // Writes each pair in order.
  void SaveKVSet(const std::vector<pb::KeyValue>& kvs);

  // ErrAmount for an amount that is not valid, ErrNoBalance when from's
  // free balance is below it; the receiver is not looked at.
  [[nodiscard]] Error CheckTransfer(std::string_view from, std::string_view to,
                                    int64_t amount);
  // Moves amount of free balance from one plain account to another. Writes
  // and logs (3, TyLogTransfer): the sender's, then the receiver's. Errors
  // in this order: ErrInvalidAddress, ErrAmount, ErrSendSameToRecv,
  // ErrNoBalance, ErrAmount (the receiver's balance would overflow).
  [[nodiscard]] ReceiptResult Transfer(std::string_view from,
                                       std::string_view to, int64_t amount);
  // Credits amount to addr's balance, up to MaxTokenBalance (log 14,
  // TyLogMint).
  [[nodiscard]] ReceiptResult Mint(std::string_view addr, int64_t amount);
  // Takes amount from addr's free balance (log 15, TyLogBurn); ErrNoBalance
  // when it holds less.
  [[nodiscard]] ReceiptResult Burn(std::string_view addr, int64_t amount);

  // ---- Exec accounts (funds of addr held inside the contract at E) ----

  // The stored exec account; a missing key gives addr and zero amounts.
  pb::Account LoadExecAccount(std::string_view addr, std::string_view execaddr);
  std::vector<pb::KeyValue> GetExecKVSet(std::string_view execaddr,
                                         const pb::Account& acc) const;
  void SaveExecAccount(std::string_view execaddr, const pb::Account& acc);
  // The address of an executor name (common/address).
  std::string ExecAddress(std::string_view name) const;

  // Single-account changes. Checks in order: a ":" in either address
  // (ErrInvalidAddress), addr equal to execaddr (ErrSendSameToRecv), the amount
  // (ErrAmount), the balance test (ErrNoBalance), an overflowing addition
  // (ErrAmount). One write and one log each:
  //   ExecFrozen    balance -> frozen          log 9 (TyLogExecFrozen)
  //   ExecActive    frozen -> balance          log 10 (TyLogExecActive)
  //   ExecDeposit   balance += amount          log 8 (TyLogExecDeposit)
  //   ExecWithdraw  balance -= amount          log 7 (TyLogExecWithdraw)
  // ExecFrozen also logs "ExecFrozen" (balance, amount) at error level when
  // the free balance is short. Note ExecWithdraw's argument order.
  [[nodiscard]] ReceiptResult ExecFrozen(std::string_view addr,
                                         std::string_view execaddr,
                                         int64_t amount);
  [[nodiscard]] ReceiptResult ExecActive(std::string_view addr,
                                         std::string_view execaddr,
                                         int64_t amount);
  [[nodiscard]] ReceiptResult ExecDeposit(std::string_view addr,
                                          std::string_view execaddr,
                                          int64_t amount);
  [[nodiscard]] ReceiptResult ExecWithdraw(std::string_view execaddr,
                                           std::string_view addr,
                                           int64_t amount);

  // Moves amount between two holders inside E: from the sender's free
  // balance (ExecTransfer) or frozen part (ExecTransferFrozen), always to
  // the receiver's free balance. Writes and logs (6, TyLogExecTransfer):
  // sender's, then receiver's. Errors: ErrInvalidAddress,
  // ErrSendSameToRecv (equal texts),
  // ErrAmount, ErrNoBalance, ErrAmount (receiver overflow).
  [[nodiscard]] ReceiptResult ExecTransfer(std::string_view from,
                                           std::string_view to,
                                           std::string_view execaddr,
                                           int64_t amount);
  [[nodiscard]] ReceiptResult ExecTransferFrozen(std::string_view from,
                                                 std::string_view to,
                                                 std::string_view execaddr,
                                                 int64_t amount);

  // ---- Between plain and exec accounts ----

  // from's plain account -> E's plain account, and from's exec account under
  // E is credited. Writes [from plain, E plain, from exec], logs [3, 3, 8].
  // Fails like Transfer, or with ErrAmount (before any write) when the exec
  // balance would overflow.
  [[nodiscard]] ReceiptResult TransferToExec(std::string_view from,
                                             std::string_view execaddr,
                                             int64_t amount);
  // from's free exec balance under E is taken out and E's plain account
  // pays from's plain account. Writes [from exec, E plain, from plain],
  // logs [7, 3, 3]. Fails with CheckTransfer's errors on E's plain account
  // (whatever from holds inside E), then ErrAmount when from's plain
  // balance would overflow, then ExecWithdraw's errors; nothing is written
  // on any of them.
  [[nodiscard]] ReceiptResult TransferWithdraw(std::string_view from,
                                               std::string_view execaddr,
                                               int64_t amount);

  // ---- Balance queries through the node API (query.cc, query.h) ----

  // The plain-account key of addr: the ledger's prefix followed by addr.
  std::string AccountKey(std::string_view addr) const;
  // LoadAccount of each address, in order (reads this ledger's store).
  std::vector<pb::Account> LoadAccountsDB(
      const std::vector<std::string>& addrs);
  // The plain accounts of addrs at the state of the last block, one per
  // address in order.
  [[nodiscard]] Result<std::vector<pb::Account>> LoadAccounts(
      client::QueueProtocolAPI& api, const std::vector<std::string>& addrs);
  // The exec account of holder under execaddr at the last block's state, or
  // at stateHash (raw bytes). ErrNotFound when the node answers no value; a
  // missing account is an empty one carrying holder.
  [[nodiscard]] Result<pb::Account> LoadExecAccountQueue(
      client::QueueProtocolAPI& api, std::string_view holder,
      std::string_view execaddr);
  [[nodiscard]] Result<pb::Account> LoadExecAccountHistoryQueue(
      client::QueueProtocolAPI& api, std::string_view holder,
      std::string_view execaddr, std::string_view stateHash);
  // The balances of req.addresses(), one account per address in order, at
  // the state req.statehash() names (hex) or at the last block. Exec
  // accounts under ExecAddress(execer) when execer is set and asset_exec is
  // not this chain's form of it; plain accounts otherwise, where an entry
  // that is not an address is read as an executor name. Any failure fails
  // the whole request (logged "GetBalance"): ErrExecNameNotAllow for an
  // execer, ErrInvalidAddress for an entry, above MaxExecNameLength bytes
  // that is no address; FromHex's error; the node's errors; ErrReplyCount;
  // a decoding error of a stored account.
  [[nodiscard]] Result<std::vector<pb::Account>> GetBalance(
      client::QueueProtocolAPI& api, const pb::ReqBalance& req);
  // The node's coin total over the plain accounts of req's asset (from
  // req.startkey() when set), handed on unchanged with its error.
  [[nodiscard]] Result<std::unique_ptr<pb::ReplyGetTotalCoins>> GetTotalCoins(
      client::QueueProtocolAPI& api, const pb::ReqGetTotalCoins& req);
  // One page of exec balances of req's asset held by req.addr(), under
  // req.execaddr() or under every executor, at most MaxExecBalanceCount
  // items; nextKey continues the listing. Every failure is ErrTypeAsset.
  [[nodiscard]] Result<std::unique_ptr<pb::ReplyGetExecBalance>> GetExecBalance(
      client::QueueProtocolAPI& api, const pb::ReqGetExecBalance& req);

  // ---- New coins and the genesis allocation ----

  // Credits E's own plain account (log 5, TyLogDeposit) when E is the
  // address of one of the configuration's miner executors, else
  // ErrNotAllowDeposit.
  [[nodiscard]] ReceiptResult ExecIssueCoins(std::string_view execaddr,
                                             int64_t amount);
  // New coins for E's plain account, and the same amount as addr's frozen
  // exec balance under E. Writes [E plain, addr exec], logs [5, 8]. Errors
  // (nothing written): ErrSendSameToRecv, ExecIssueCoins's errors, ErrAmount
  // when addr's frozen part would overflow.
  [[nodiscard]] ReceiptResult ExecDepositFrozen(std::string_view addr,
                                                std::string_view execaddr,
                                                int64_t amount);
  // Credits addr's plain account (log 11, TyLogGenesisTransfer). ErrAmount
  // for an amount that is not positive or a sum above MaxTokenBalance; the
  // amount may reach MaxCoin and beyond.
  [[nodiscard]] ReceiptResult GenesisInit(std::string_view addr,
                                          int64_t amount);
  // GenesisInit of E's plain account, then ExecDeposit of the same amount to
  // addr under E. Writes [E plain, addr exec], logs [11, 8]. ErrAmount
  // (nothing written) when addr's exec balance would overflow. An amount
  // the deposit refuses (not below MaxCoin) or addr equal to E stops the
  // program after E's plain account was written.
  [[nodiscard]] ReceiptResult GenesisInitExec(std::string_view addr,
                                              int64_t amount,
                                              std::string_view execaddr);

 private:
  friend std::unique_ptr<DB> NewCoinsAccount(config::QuarnelConfigPtr cfg);
  friend Result<std::unique_ptr<DB>> NewAccountDB(config::QuarnelConfigPtr cfg,
                                                  std::string_view execer,
                                                  std::string_view symbol,
                                                  db::KV* store);

  DB(config::QuarnelConfigPtr cfg, std::string prefix);

  db::KV& store() const;
  std::string execKey(std::string_view execaddr, std::string_view addr) const;
  // The exec-account key of addr under execaddr, built in execKeyBuffer_;
  // valid until the next exec-account read.
  const std::string& execReadKey(std::string_view execaddr,
                                 std::string_view addr);
  // internal::CheckExecAddr, skipped for the address it last passed.
  void checkExecAddr(std::string_view execaddr);
  // LoadAccount and LoadExecAccount into a record the caller holds.
  void loadAccount(std::string_view addr, pb::Account* out);
  void loadExecAccount(std::string_view addr, std::string_view execaddr,
                       pb::Account* out);
  // Writes the writes of r in order.
  void saveReceipt(const pb::Receipt& r);

  // An account a change works on, read from the store under key. When
  // known, bytes is what the ledger last wrote under key, the codec's
  // encoding of acc: a read that finds the same bytes there again takes
  // acc and that encoding from here instead of decoding the bytes and
  // encoding the account once more.
  struct Held {
    std::string key;
    std::string bytes;
    bool known = false;
    // acc names the address it was held for, so key is its write key. A
    // written account is stored under the key of its own address, and a
    // key names one address only (addresses hold no ":"), so an account
    // found again under its key is named.
    bool named = false;
    pb::Account acc;
  };
  // The account stored under key for addr (as loadAccount reads it), in a
  // held record other than `other`; valid until the next hold.
  Held& hold(std::string_view key, std::string_view addr, const Held* other);
  Held& holdAccount(std::string_view addr, const Held* other);
  Held& holdExecAccount(std::string_view addr, std::string_view execaddr,
                        const Held* other);
  // The key a held account is written under, kept as h.key (which the
  // account is held under from then on): its read key when the account
  // is named. Called once h is taken for a change.
  const std::string& writeKey(Held& h) const;
  const std::string& writeExecKey(Held& h, std::string_view execaddr) const;
  // Marks the held account as changed (its bytes no longer encode it).
  static const std::string* takeEncoding(Held& h) {
    const std::string* bytes = h.known ? &h.bytes : nullptr;
    h.known = false;
    return bytes;
  }
  // After the store took the write of h's change, under h's write key, whose
  // encoding ChangeLog::Finish left in h.bytes: the held account, as
  // changed, is stored there.
  static void written(Held& h) {
    h.known = true;
    h.named = true;
  }
  bool isMinerExecAddr(std::string_view execaddr) const;
  Result<std::vector<pb::Account>> loadAccountsHistory(
      client::QueueProtocolAPI& api, const std::vector<std::string>& addrs,
      std::string_view stateHash);

  // The single-account changes, by what they do after the balance test.
  enum class Change { kFrozen, kActive, kDeposit, kDepositFrozen, kWithdraw };

  template <typename Fn>
  ReceiptResult plainChange(std::string_view addr, int64_t logTy, Fn change);
  ReceiptResult depositBalance(std::string_view addr, int64_t amount);
  ReceiptResult execDepositFrozen(std::string_view addr,
                                  std::string_view execaddr, int64_t amount);
  ReceiptResult execChange(std::string_view addr, std::string_view execaddr,
                           int64_t amount, Change change);
  ReceiptResult execTransfer(std::string_view from, std::string_view to,
                             std::string_view execaddr, int64_t amount,
                             bool fromFrozen);

  db::KV* db_ = nullptr;
  // "mavl-<exec>-<symbol>-" and the same followed by "exec-".
  std::string accountKeyPerfix_;
  std::string execAccountKeyPerfix_;
  std::string execer_;  // empty in the native coin's ledger
  std::string symbol_;  // empty in the native coin's ledger
  // Plain-account read keys are built here; starts as the prefix with room
  // for 64 more bytes.
  std::string accountKeyBuffer_;
  // Exec-account read keys are built here; its first execKeyHead_ bytes
  // are the prefix, the executor address of the last read and ":".
  std::string execKeyBuffer_;
  size_t execKeyHead_ = 0;
  // The last executor address found to be UTF-8 (see CheckExecAddr).
  std::string checkedExecAddr_;
  // The accounts the last changes worked on, kept so that once their texts
  // have grown to size a change makes no allocation for them; filled in
  // turn. Every use starts by reading the store; only bytes that the store
  // still holds are taken from one operation to the next.
  Held held_[4];
  size_t heldNext_ = 0;
  config::QuarnelConfigPtr cfg_;
};

// The native coin's ledger, "mavl-coins-<coin symbol>-", with no store
// bound yet. A null cfg stops the program.
std::unique_ptr<DB> NewCoinsAccount(config::QuarnelConfigPtr cfg);

// The ledger of execer's asset symbol over store. ErrExecNameNotAllow when
// execer holds "-", then ErrSymbolNameNotAllow when symbol does (either
// would let one ledger's keys run into another's). A null cfg stops.
[[nodiscard]] Result<std::unique_ptr<DB>> NewAccountDB(
    config::QuarnelConfigPtr cfg, std::string_view execer,
    std::string_view symbol, db::KV* store);

}  // namespace quarnel::account

#endif  // QUARNEL_ACCOUNT_ACCOUNT_H_
