#include "account/account.h"

#include <utility>

#include "account/internal.h"
#include "base/init.h"
#include "base/stop.h"
#include "common/address/address.h"
#include "types/errors.h"
#include "types/types.h"

namespace quarnel::account {

using internal::Add;
using internal::CanAdd;
using internal::DecodeAccount;
using internal::EncodeOrStop;
using internal::KeyAddr;
using internal::OneReceipt;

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

DB::DB(types::QuarnelConfigPtr cfg, std::string prefix)
    : accountKeyPerfix_(std::move(prefix)), cfg_(std::move(cfg)) {
  execAccountKeyPerfix_ = accountKeyPerfix_ + "exec-";
  accountKeyBuffer_.reserve(accountKeyPerfix_.size() + kKeyRoom);
  accountKeyBuffer_ = accountKeyPerfix_;
}

std::unique_ptr<DB> NewCoinsAccount(types::QuarnelConfigPtr cfg) {
  if (!cfg) Panic("check object is nil (QuarnelConfig)");
  std::string prefix = "mavl-coins-" + cfg->GetCoinSymbol() + "-";
  return std::unique_ptr<DB>(new DB(std::move(cfg), std::move(prefix)));
}

Result<std::unique_ptr<DB>> NewAccountDB(types::QuarnelConfigPtr cfg,
                                         std::string_view execer,
                                         std::string_view symbol,
                                         db::KV* store) {
  if (!cfg) Panic("check object is nil (QuarnelConfig)");
  if (execer.find('-') != std::string_view::npos) {
    return {nullptr, types::ErrExecNameNotAllow};
  }
  if (symbol.find('-') != std::string_view::npos) {
    return {nullptr, types::ErrSymbolNameNotAllow};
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

pb::Account DB::LoadAccount(std::string_view addr) {
  accountKeyBuffer_.resize(accountKeyPerfix_.size());
  accountKeyBuffer_.append(addr);
  return DecodeAccount(store().Get(accountKeyBuffer_), addr);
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

Error DB::CheckTransfer(std::string_view from, std::string_view to,
                        int64_t amount) {
  if (!KeyAddr(from) || !KeyAddr(to)) return types::ErrInvalidAddress;
  if (!CheckAmount(amount)) return types::ErrAmount;
  pb::Account accFrom = LoadAccount(from);
  if (accFrom.balance() < amount) return types::ErrNoBalance;
  return nullptr;
}

ReceiptResult DB::Transfer(std::string_view from, std::string_view to,
                           int64_t amount) {
  if (!KeyAddr(from) || !KeyAddr(to))
    return {nullptr, types::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, types::ErrAmount};
  pb::Account accFrom = LoadAccount(from);
  pb::Account accTo = LoadAccount(to);
  if (accFrom.addr() == accTo.addr()) {
    return {nullptr, types::ErrSendSameToRecv};
  }
  // Compared, not subtracted: a stored balance far below zero must not
  // wrap the test around.
  if (accFrom.balance() < amount) return {nullptr, types::ErrNoBalance};
  if (!CanAdd(accTo.balance(), amount)) return {nullptr, types::ErrAmount};

  pb::ReceiptAccountTransfer recFrom;
  pb::ReceiptAccountTransfer recTo;
  *recFrom.mutable_prev() = accFrom;
  *recTo.mutable_prev() = accTo;
  accFrom.set_balance(accFrom.balance() - amount);
  accTo.set_balance(accTo.balance() + amount);
  *recFrom.mutable_current() = accFrom;
  *recTo.mutable_current() = accTo;

  std::vector<pb::KeyValue> kvFrom = GetKVSet(accFrom);
  std::vector<pb::KeyValue> kvTo = GetKVSet(accTo);
  SaveKVSet(kvFrom);
  SaveKVSet(kvTo);

  // The receipt: the sender's log and write before the receiver's.
  auto r = internal::NewReceipt();
  internal::AddLog(r.get(), types::TyLogTransfer, recFrom);
  internal::AddLog(r.get(), types::TyLogTransfer, recTo);
  internal::AddKVs(r.get(), std::move(kvFrom));
  internal::AddKVs(r.get(), std::move(kvTo));
  return {std::move(r), nullptr};
}

ReceiptResult DB::depositBalance(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, types::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, types::ErrAmount};
  pb::Account acc = LoadAccount(addr);
  pb::ReceiptAccountTransfer rec;
  *rec.mutable_prev() = acc;
  int64_t balance = acc.balance();
  if (!Add(&balance, amount)) return {nullptr, types::ErrAmount};
  acc.set_balance(balance);
  *rec.mutable_current() = acc;
  std::vector<pb::KeyValue> kvs = GetKVSet(acc);
  SaveKVSet(kvs);
  return {OneReceipt(types::TyLogDeposit, std::move(kvs), rec), nullptr};
}

ReceiptResult DB::Mint(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, types::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, types::ErrAmount};
  pb::Account acc = LoadAccount(addr);
  int64_t sum = acc.balance();
  if (!Add(&sum, amount) || sum > MaxTokenBalance) {
    return {nullptr, types::ErrAmount};
  }
  pb::ReceiptAccountMint rec;
  *rec.mutable_prev() = acc;
  acc.set_balance(sum);
  *rec.mutable_current() = acc;
  std::vector<pb::KeyValue> kvs = GetKVSet(acc);
  SaveKVSet(kvs);
  return {OneReceipt(types::TyLogMint, std::move(kvs), rec), nullptr};
}

ReceiptResult DB::Burn(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, types::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, types::ErrAmount};
  pb::Account acc = LoadAccount(addr);
  if (acc.balance() < amount) return {nullptr, types::ErrNoBalance};
  pb::ReceiptAccountBurn rec;
  *rec.mutable_prev() = acc;
  acc.set_balance(acc.balance() - amount);
  *rec.mutable_current() = acc;
  std::vector<pb::KeyValue> kvs = GetKVSet(acc);
  SaveKVSet(kvs);
  return {OneReceipt(types::TyLogBurn, std::move(kvs), rec), nullptr};
}

}  // namespace quarnel::account
