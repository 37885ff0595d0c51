#include "account/account.h"

#include <utility>

#include "account/internal.h"
#include "base/init.h"
#include "base/stop.h"
#include "common/address/address.h"
#include "types/config/errors.h"
#include "types/config/tables.h"

namespace quarnel::account {

using internal::Add;
using internal::AddLog;
using internal::AddWrite;
using internal::CanAdd;
using internal::DecodeAccount;
using internal::EncodeOrStop;
using internal::KeyAddr;
using internal::Scratch;

namespace {

// Room kept in the key buffer for the address of a plain-account read.
constexpr size_t kKeyRoom = 64;

void InitAccount() { ALog(); }

}  // namespace

QUARNEL_INIT_STEP(kInitRankDapp, InitAccount);

const log::Logger& ALog() {
  static const auto* logger = new log::Logger(log::New("module", "account"));
  return *logger;
}

DB::DB(config::QuarnelConfigPtr cfg, std::string prefix)
    : accountKeyPerfix_(std::move(prefix)), cfg_(std::move(cfg)) {
  execAccountKeyPerfix_ = accountKeyPerfix_ + "exec-";
  accountKeyBuffer_.reserve(accountKeyPerfix_.size() + kKeyRoom);
  accountKeyBuffer_ = accountKeyPerfix_;
}

std::unique_ptr<DB> NewCoinsAccount(config::QuarnelConfigPtr cfg) {
  if (!cfg) Panic("check object is nil (QuarnelConfig)");
  std::string prefix = "mavl-coins-" + cfg->GetCoinSymbol() + "-";
  return std::unique_ptr<DB>(new DB(std::move(cfg), std::move(prefix)));
}

Result<std::unique_ptr<DB>> NewAccountDB(config::QuarnelConfigPtr cfg,
                                         std::string_view execer,
                                         std::string_view symbol,
                                         db::KV* store) {
  if (!cfg) Panic("check object is nil (QuarnelConfig)");
  if (execer.find('-') != std::string_view::npos) {
    return {nullptr, config::ErrExecNameNotAllow};
  }
  if (symbol.find('-') != std::string_view::npos) {
    return {nullptr, config::ErrSymbolNameNotAllow};
  }
  std::string prefix = "mavl-";
  prefix.append(execer).append("-").append(symbol).append("-");
  std::unique_ptr<DB> acc(new DB(std::move(cfg), std::move(prefix)));
  acc->execer_ = std::string(execer);
  acc->symbol_ = std::string(symbol);
  acc->db_ = store;
  return {std::move(acc), nullptr};
}

DB& DB::SetDB(db::KV* store) {
  db_ = store;
  return *this;
}

db::KV& DB::store() const {
  if (db_ == nullptr) Panic("account ledger has no state store");
  return *db_;
}

void DB::loadAccount(std::string_view addr, pb::Account* out) {
  accountKeyBuffer_.resize(accountKeyPerfix_.size());
  accountKeyBuffer_.append(addr);
  DecodeAccount(store().Get(accountKeyBuffer_), addr, out);
}

pb::Account DB::LoadAccount(std::string_view addr) {
  pb::Account acc;
  loadAccount(addr, &acc);
  return acc;
}

std::vector<pb::KeyValue> DB::GetKVSet(const pb::Account& acc) const {
  std::vector<pb::KeyValue> kvs(1);
  kvs[0].set_key(accountKeyPerfix_ + acc.addr());
  kvs[0].set_value(EncodeOrStop(acc));
  return kvs;
}

void DB::SaveAccount(const pb::Account& acc) { SaveKVSet(GetKVSet(acc)); }

void DB::SaveKVSet(const std::vector<pb::KeyValue>& kvs) {
  db::KV& s = store();
  for (const pb::KeyValue& kv : kvs) {
    if (Error err = s.Set(kv.key(), kv.value())) Panic(err.message());
  }
}

void DB::saveReceipt(const pb::Receipt& r) {
  db::KV& s = store();
  for (const pb::KeyValue& kv : r.kv()) {
    if (Error err = s.Set(kv.key(), kv.value())) Panic(err.message());
  }
}

Error DB::CheckTransfer(std::string_view from, std::string_view to,
                        int64_t amount) {
  if (!KeyAddr(from) || !KeyAddr(to)) return config::ErrInvalidAddress;
  if (!CheckAmount(amount)) return config::ErrAmount;
  Scratch s;
  pb::Account* accFrom = s.Make<pb::Account>();
  loadAccount(from, accFrom);
  if (accFrom->balance() < amount) return config::ErrNoBalance;
  return nullptr;
}

// Every change below builds its whole receipt (writes and logs encoded)
// before the first store write, so an encoding failure stops with nothing
// written; the writes then go out in the receipt's order.

ReceiptResult DB::Transfer(std::string_view from, std::string_view to,
                           int64_t amount) {
  if (!KeyAddr(from) || !KeyAddr(to)) {
    return {nullptr, config::ErrInvalidAddress};
  }
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  Scratch s;
  auto* recFrom = s.Make<pb::ReceiptAccountTransfer>();
  auto* recTo = s.Make<pb::ReceiptAccountTransfer>();
  const pb::Account& prevFrom = *recFrom->mutable_prev();
  const pb::Account& prevTo = *recTo->mutable_prev();
  loadAccount(from, recFrom->mutable_prev());
  loadAccount(to, recTo->mutable_prev());
  if (prevFrom.addr() == prevTo.addr()) {
    return {nullptr, config::ErrSendSameToRecv};
  }
  // Compared, not subtracted: a stored balance far below zero must not
  // wrap the test around.
  if (prevFrom.balance() < amount) return {nullptr, config::ErrNoBalance};
  if (!CanAdd(prevTo.balance(), amount)) return {nullptr, config::ErrAmount};

  pb::Account* curFrom = recFrom->mutable_current();
  pb::Account* curTo = recTo->mutable_current();
  *curFrom = prevFrom;
  *curTo = prevTo;
  curFrom->set_balance(prevFrom.balance() - amount);
  curTo->set_balance(prevTo.balance() + amount);

  // The sender's write and log before the receiver's.
  auto r = internal::NewReceipt(2, 2);
  AddWrite(r.get(), accountKeyPerfix_ + curFrom->addr(), *curFrom);
  AddWrite(r.get(), accountKeyPerfix_ + curTo->addr(), *curTo);
  AddLog(r.get(), config::TyLogTransfer, *recFrom);
  AddLog(r.get(), config::TyLogTransfer, *recTo);
  saveReceipt(*r);
  return {std::move(r), nullptr};
}

// One plain account credited or debited: the record type of its log, the
// log type, and the change (false: refused with the error it set).
template <typename Record, typename Fn>
ReceiptResult DB::plainChange(std::string_view addr, int64_t logTy, Fn change) {
  Scratch s;
  auto* rec = s.Make<Record>();
  loadAccount(addr, rec->mutable_prev());
  pb::Account* cur = rec->mutable_current();
  *cur = rec->prev();
  if (Error err = change(cur)) return {nullptr, err};
  auto r = internal::NewReceipt(1, 1);
  AddWrite(r.get(), accountKeyPerfix_ + cur->addr(), *cur);
  AddLog(r.get(), logTy, *rec);
  saveReceipt(*r);
  return {std::move(r), nullptr};
}

ReceiptResult DB::depositBalance(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, config::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  return plainChange<pb::ReceiptAccountTransfer>(
      addr, config::TyLogDeposit, [amount](pb::Account* acc) -> Error {
        int64_t balance = acc->balance();
        if (!Add(&balance, amount)) return config::ErrAmount;
        acc->set_balance(balance);
        return nullptr;
      });
}

// Raises a balance to at most MaxTokenBalance.
static Error Raise(pb::Account* acc, int64_t amount) {
  int64_t sum = acc->balance();
  if (!Add(&sum, amount) || sum > MaxTokenBalance) return config::ErrAmount;
  acc->set_balance(sum);
  return nullptr;
}

ReceiptResult DB::Mint(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, config::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  return plainChange<pb::ReceiptAccountMint>(
      addr, config::TyLogMint,
      [amount](pb::Account* acc) { return Raise(acc, amount); });
}

ReceiptResult DB::Burn(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, config::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  return plainChange<pb::ReceiptAccountBurn>(
      addr, config::TyLogBurn, [amount](pb::Account* acc) -> Error {
        if (acc->balance() < amount) return config::ErrNoBalance;
        acc->set_balance(acc->balance() - amount);
        return nullptr;
      });
}

ReceiptResult DB::GenesisInit(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, config::ErrInvalidAddress};
  // A negative amount would write a negative balance.
  if (amount <= 0) return {nullptr, config::ErrAmount};
  return plainChange<pb::ReceiptAccountTransfer>(
      addr, config::TyLogGenesisTransfer,
      [amount](pb::Account* acc) { return Raise(acc, amount); });
}

}  // namespace quarnel::account
