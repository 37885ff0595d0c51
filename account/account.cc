/*
 * Reads, changes and writes the plain accounts of one asset. A change checks its addresses and
 * amount, reads each account into a slot of held_, edits the record there between the two halves
 * of its log, and then sends the finished receipt's writes to the store. Slots carry over from one
 * change to the next, but the store is read on every use, and a slot's record is taken again only
 * when the stored bytes equal those last written from it. A store must be bound, through
 * NewAccountDB or SetDB, before the first read or write.
 */
#include "account/account.h"

#include <iterator>
#include <utility>

#include "account/internal.h"
#include "base/init.h"
#include "base/stop.h"
#include "common/address/address.h"
#include "types/config/errors.h"
#include "types/config/tables.h"

namespace quarnel::account {

using internal::Add;
using internal::CanAdd;
using internal::ChangeLog;
using internal::DecodeAccount;
using internal::EncodeOrStop;
using internal::KeyAddr;

namespace {

// Room kept in the key buffer for the address of a plain-account read.
constexpr size_t kKeyRoom = 64;

// Called for its side effect: the static logger is built during start, not at the first message.
void InitAccount() { ALog(); }

}  // namespace

QUARNEL_INIT_STEP(kInitRankDapp, InitAccount);

const log::Logger& ALog() {
  // Allocated and never deleted, so the logger stays usable while other static objects are
  // destroyed at exit.
  static const auto* logger = new log::Logger(log::New("module", "account"));
  return *logger;
}

DB::DB(config::QuarnelConfigPtr cfg, std::string prefix)
    : accountKeyPerfix_(std::move(prefix)), cfg_(std::move(cfg)) {
  // Built from the member because prefix was already moved from in the initializer list.
  execAccountKeyPerfix_ = accountKeyPerfix_ + "exec-";
  accountKeyBuffer_.reserve(accountKeyPerfix_.size() + kKeyRoom);
  accountKeyBuffer_ = accountKeyPerfix_;
}

std::unique_ptr<DB> NewCoinsAccount(config::QuarnelConfigPtr cfg) {
  if (!cfg) Panic("check object is nil (QuarnelConfig)");
  // Must be complete before cfg is moved into the constructor call below. With the coin symbol
  // zebo it gives "mavl-coins-zebo-".
  std::string prefix = "mavl-coins-" + cfg->GetCoinSymbol() + "-";
  return std::unique_ptr<DB>(new DB(std::move(cfg), std::move(prefix)));
}

Result<std::unique_ptr<DB>> NewAccountDB(config::QuarnelConfigPtr cfg,
                                         std::string_view execer,
                                         std::string_view symbol,
                                         db::KV* store) {
  if (!cfg) Panic("check object is nil (QuarnelConfig)");
  // Without this rule "a-b" with "c" and "a" with "b-c" would share the prefix "mavl-a-b-c-". The
  // execer is tested first, so its error wins when both names hold a dash.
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
  // A null store is accepted here; the first read or write then stops in store().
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
  // Cuts off the address of the previous read but keeps the capacity, so repeated reads seldom
  // allocate.
  accountKeyBuffer_.resize(accountKeyPerfix_.size());
  accountKeyBuffer_.append(addr);
  DecodeAccount(store().Get(accountKeyBuffer_), addr, out);
}

DB::Held& DB::hold(std::string_view key, std::string_view addr,
                   const Held* other) {
  // The store is read before any slot is looked at, since something else may have written the key
  // since the last change.
  Result<std::string> read = store().Get(key);
  Held* h = nullptr;
  for (Held& e : held_) {
    // Keys of one kind differ in length rarely and in their last byte
    // mostly, which settles most comparisons without a call.
    if (&e != other && e.key.size() == key.size() && !key.empty() &&
        e.key.back() == key.back() && e.key == key) {
      h = &e;
      break;
    }
  }
  // An empty value reads as an empty account of addr, whatever was written.
  if (h != nullptr && h->known && read.err.ok() && !read.value.empty() &&
      read.value == h->bytes) {
    return *h;
  }
  if (h == nullptr) {
    // Slots are reused in turn, stepping over the one the caller still works on. With heldNext_ at
    // 3 and other in slot 3, slot 0 is taken and heldNext_ becomes 1.
    size_t i = heldNext_;
    if (&held_[i] == other) i = (i + 1) % std::size(held_);
    heldNext_ = (i + 1) % std::size(held_);
    h = &held_[i];
    h->key.assign(key);
  }
  // Cleared before decoding, which may stop: a half-filled record must not be matched with the old
  // bytes later.
  h->known = false;
  DecodeAccount(read, addr, &h->acc);
  // A stored record can carry another address than the one asked for. It is then written under its
  // own address, not under the key it was read from.
  h->named = h->acc.addr() == addr;
  return *h;
}

DB::Held& DB::holdAccount(std::string_view addr, const Held* other) {
  accountKeyBuffer_.resize(accountKeyPerfix_.size());
  accountKeyBuffer_.append(addr);
  return hold(accountKeyBuffer_, addr, other);
}

const std::string& DB::writeKey(Held& h) const {
  if (!h.named) h.key.assign(accountKeyPerfix_).append(h.acc.addr());
  return h.key;
}

pb::Account DB::LoadAccount(std::string_view addr) {
  pb::Account acc;
  loadAccount(addr, &acc);
  return acc;
}

// Uses neither the store nor the key buffer, so it works on a ledger with no store.
std::vector<pb::KeyValue> DB::GetKVSet(const pb::Account& acc) const {
  std::vector<pb::KeyValue> kvs(1);
  kvs[0].set_key(accountKeyPerfix_ + acc.addr());
  kvs[0].set_value(EncodeOrStop(acc));
  return kvs;
}

void DB::SaveAccount(const pb::Account& acc) { SaveKVSet(GetKVSet(acc)); }

// Held records are not updated here. The next hold compares the stored bytes and decodes them
// again if they differ.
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
  // Only the free balance counts, not the frozen part. An address with nothing stored has 0 and so
  // fails for every valid amount.
  if (holdAccount(from, nullptr).acc.balance() < amount) {
    return config::ErrNoBalance;
  }
  return nullptr;
}

// Every change below builds its whole receipt (writes and logs encoded)
// before the first store write, so an encoding failure stops with nothing
// written; the writes then go out in the receipt's order. Each account is
// changed in place between the two halves of its ChangeLog, after every
// test has passed.

ReceiptResult DB::Transfer(std::string_view from, std::string_view to,
                           int64_t amount) {
  if (!KeyAddr(from) || !KeyAddr(to)) {
    return {nullptr, config::ErrInvalidAddress};
  }
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  Held& heldFrom = holdAccount(from, nullptr);
  // Passing heldFrom keeps the receiver out of the sender's slot, even when both keys are equal;
  // otherwise the two references could name one record.
  Held& heldTo = holdAccount(to, &heldFrom);
  pb::Account& accFrom = heldFrom.acc;
  pb::Account& accTo = heldTo.acc;
  // Compares the addresses inside the records, not the argument texts, so it has to wait until
  // both are read.
  if (accFrom.addr() == accTo.addr()) {
    return {nullptr, config::ErrSendSameToRecv};
  }
  // Compared, not subtracted: a stored balance far below zero must not
  // wrap the test around.
  if (accFrom.balance() < amount) return {nullptr, config::ErrNoBalance};
  if (!CanAdd(accTo.balance(), amount)) return {nullptr, config::ErrAmount};

  // The sender's write and log before the receiver's.
  auto r = internal::NewReceipt(2, 2);
  // takeEncoding hands over the known bytes of the unchanged record and marks the slot unknown, so
  // it must run before set_balance.
  ChangeLog logFrom(r.get(), config::TyLogTransfer, nullptr, accFrom,
                    takeEncoding(heldFrom));
  accFrom.set_balance(accFrom.balance() - amount);
  logFrom.Finish(writeKey(heldFrom), accFrom, &heldFrom.bytes);
  ChangeLog logTo(r.get(), config::TyLogTransfer, nullptr, accTo,
                  takeEncoding(heldTo));
  accTo.set_balance(accTo.balance() + amount);
  logTo.Finish(writeKey(heldTo), accTo, &heldTo.bytes);
  saveReceipt(*r);
  // Reached only when both writes succeeded. After a stop in saveReceipt both slots stay unknown
  // and are decoded afresh at their next use.
  written(heldFrom);
  written(heldTo);
  return {std::move(r), nullptr};
}

// One plain account credited or debited: the log type, and the change of
// its balance (an error: refused, and the balance is not used).
template <typename Fn>
ReceiptResult DB::plainChange(std::string_view addr, int64_t logTy, Fn change) {
  Held& held = holdAccount(addr, nullptr);
  pb::Account& acc = held.acc;
  int64_t balance = acc.balance();
  // change works on a copy, so a refusal leaves the held record and its known encoding as they
  // were.
  if (Error err = change(&balance)) return {nullptr, err};
  auto r = internal::NewReceipt(1, 1);
  ChangeLog log(r.get(), logTy, nullptr, acc, takeEncoding(held));
  acc.set_balance(balance);
  log.Finish(writeKey(held), acc, &held.bytes);
  saveReceipt(*r);
  written(held);
  return {std::move(r), nullptr};
}

ReceiptResult DB::depositBalance(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, config::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  return plainChange(addr, config::TyLogDeposit,
                     [amount](int64_t* balance) -> Error {
                       // Bounded by int64 alone; unlike Mint, this path does not apply
                       // MaxTokenBalance.
                       if (!Add(balance, amount)) return config::ErrAmount;
                       return nullptr;
                     });
}

// Raises a balance to at most MaxTokenBalance.
static Error Raise(int64_t* balance, int64_t amount) {
  int64_t sum = *balance;
  // The overflow test comes first, so the limit is compared with a true sum. From
  // 8999999999999999999 an amount of 1 reaches the limit and 2 is refused.
  if (!Add(&sum, amount) || sum > MaxTokenBalance) return config::ErrAmount;
  *balance = sum;
  return nullptr;
}

ReceiptResult DB::Mint(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, config::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  return plainChange(addr, config::TyLogMint, [amount](int64_t* balance) {
    return Raise(balance, amount);
  });
}

ReceiptResult DB::Burn(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, config::ErrInvalidAddress};
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  return plainChange(addr, config::TyLogBurn,
                     [amount](int64_t* balance) -> Error {
                       // Because amount is positive, passing this test also means the subtraction
                       // cannot go below zero.
                       if (*balance < amount) return config::ErrNoBalance;
                       *balance -= amount;
                       return nullptr;
                     });
}

ReceiptResult DB::GenesisInit(std::string_view addr, int64_t amount) {
  if (!KeyAddr(addr)) return {nullptr, config::ErrInvalidAddress};
  // A negative amount would write a negative balance.
  if (amount <= 0) return {nullptr, config::ErrAmount};
  // CheckAmount is not used, so only Raise bounds the amount from above: an empty account can take
  // up to MaxTokenBalance at once.
  return plainChange(
      addr, config::TyLogGenesisTransfer,
      [amount](int64_t* balance) { return Raise(balance, amount); });
}

}  // namespace quarnel::account
