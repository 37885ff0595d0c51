// Exec accounts: an address's funds held inside a contract, and the moves
// between them and plain accounts.
#include <utility>

#include "account/account.h"
#include "account/internal.h"
#include "base/stop.h"
#include "common/address/address.h"
#include "types/config/errors.h"
#include "types/config/tables.h"
#include "types/exec_name.h"

namespace quarnel::account {

using internal::Add;
using internal::CanAdd;
using internal::ChangeLog;
using internal::CheckExecAddr;
using internal::DecodeAccount;
using internal::EncodeOrStop;
using internal::KeyAddr;
using internal::MergeReceipt;

namespace {}  // namespace

// Joins prefix, executor, a colon and the holder, so all holders of one executor share the same
// key start. With the prefix "mavl-token-MOLT-exec-" the holder "alice" inside E ends in E, then
// ":alice".
std::string DB::execKey(std::string_view execaddr,
                        std::string_view addr) const {
  std::string key;
  key.reserve(execAccountKeyPerfix_.size() + execaddr.size() + 1 + addr.size());
  key.append(execAccountKeyPerfix_).append(execaddr).append(":").append(addr);
  return key;
}

// Same text as execKey, but built in one buffer that every call reuses. The reference is good only
// until the next call, so a caller must finish with the key, or copy it, before asking for
// another.
const std::string& DB::execReadKey(std::string_view execaddr,
                                   std::string_view addr) {
  const size_t p = execAccountKeyPerfix_.size();
  // The length is compared first, because the text test alone would match an executor that is only
  // the head of the cached one and then keep the longer key start. With a prefix of 21 and an
  // executor of 34 the head is 56. The prefix itself is not compared, so it must stay the same
  // while the buffer is in use.
  if (execKeyHead_ == p + execaddr.size() + 1 &&
      std::string_view(execKeyBuffer_).substr(p, execaddr.size()) == execaddr) {
    // Cuts off the previous holder and keeps prefix, executor and colon.
    execKeyBuffer_.resize(execKeyHead_);
  } else {
    execKeyBuffer_.assign(execAccountKeyPerfix_).append(execaddr).append(":");
    execKeyHead_ = execKeyBuffer_.size();
  }
  execKeyBuffer_.append(addr);
  return execKeyBuffer_;
}

// Remembers the last text that passed, so repeated moves under one executor are checked once. The
// text is stored after CheckExecAddr returns; one that stops is therefore checked again the next
// time.
void DB::checkExecAddr(std::string_view execaddr) {
  if (execaddr == checkedExecAddr_) return;
  CheckExecAddr(execaddr);
  checkedExecAddr_.assign(execaddr);
}

void DB::loadExecAccount(std::string_view addr, std::string_view execaddr,
                         pb::Account* out) {
  DecodeAccount(store().Get(execReadKey(execaddr, addr)), addr, out);
}

// A two-account move passes the account it already holds as other, since it goes on using both
// references.
DB::Held& DB::holdExecAccount(std::string_view addr, std::string_view execaddr,
                              const Held* other) {
  return hold(execReadKey(execaddr, addr), addr, other);
}

// An entry that is already named keeps its key. Otherwise the key is built from the address in the
// account, not from the caller's text, and stored in h, where the returned reference points.
const std::string& DB::writeExecKey(Held& h, std::string_view execaddr) const {
  if (!h.named) h.key = execKey(execaddr, h.acc.addr());
  return h.key;
}

pb::Account DB::LoadExecAccount(std::string_view addr,
                                std::string_view execaddr) {
  pb::Account acc;
  loadExecAccount(addr, execaddr, &acc);
  return acc;
}

// The key comes from acc.addr(), so the account must carry its holder's address. An account that
// cannot be encoded stops here.
std::vector<pb::KeyValue> DB::GetExecKVSet(std::string_view execaddr,
                                           const pb::Account& acc) const {
  std::vector<pb::KeyValue> kvs(1);
  kvs[0].set_key(execKey(execaddr, acc.addr()));
  kvs[0].set_value(EncodeOrStop(acc));
  return kvs;
}

// Writes the account as given: no amount check, no log and no receipt. The moves below go through
// saveReceipt instead.
void DB::SaveExecAccount(std::string_view execaddr, const pb::Account& acc) {
  SaveKVSet(GetExecKVSet(execaddr, acc));
}

std::string DB::ExecAddress(std::string_view name) const {
  return address::ExecAddress(name);
}

// Common path of the single-account moves. It refuses first, works out the new amounts in locals,
// builds the receipt, and saves last, so a returned error means nothing was written.
ReceiptResult DB::execChange(std::string_view addr, std::string_view execaddr,
                             int64_t amount, Change change) {
  if (!KeyAddr(addr) || !KeyAddr(execaddr)) {
    return {nullptr, config::ErrInvalidAddress};
  }
  // Tested before the amount, so equal addresses with amount 0 give ErrSendSameToRecv and not
  // ErrAmount.
  if (addr == execaddr) return {nullptr, config::ErrSendSameToRecv};
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  Held& held = holdExecAccount(addr, execaddr, nullptr);
  pb::Account& acc = held.acc;
  // Work is done on copies; the held account keeps its old amounts if a case below refuses.
  int64_t balance = acc.balance();
  int64_t frozen = acc.frozen();
  int64_t logTy = 0;
  // Balance tests compare rather than subtract, so a stored amount far
  // below zero cannot wrap a test around.
  switch (change) {
    case Change::kFrozen:
      if (balance < amount) {
        ALog().Error("ExecFrozen", "balance", balance, "amount", amount);
        return {nullptr, config::ErrNoBalance};
      }
      // Runs before the balance is lowered and fails on overflow: a frozen part of the int64
      // maximum less 10 cannot take 60 more.
      if (!Add(&frozen, amount)) return {nullptr, config::ErrAmount};
      balance -= amount;
      logTy = config::TyLogExecFrozen;
      break;
    case Change::kActive:
      if (frozen < amount) return {nullptr, config::ErrNoBalance};
      if (!Add(&balance, amount)) return {nullptr, config::ErrAmount};
      frozen -= amount;
      logTy = config::TyLogExecActive;
      break;
    case Change::kDeposit:
      if (!Add(&balance, amount)) return {nullptr, config::ErrAmount};
      logTy = config::TyLogExecDeposit;
      break;
    // Shares its log type with kDeposit; only the accounts before and after in the log show which
    // part grew.
    case Change::kDepositFrozen:
      if (!Add(&frozen, amount)) return {nullptr, config::ErrAmount};
      logTy = config::TyLogExecDeposit;
      break;
    // Only the free part counts: 30 free and 900 frozen cannot pay out 31.
    case Change::kWithdraw:
      if (balance < amount) return {nullptr, config::ErrNoBalance};
      balance -= amount;
      logTy = config::TyLogExecWithdraw;
      break;
  }
  auto r = internal::NewReceipt(1, 1);
  // The log has to be opened while acc still has the old amounts and finished after the setters,
  // or its before and after would not differ.
  ChangeLog log(r.get(), logTy, &execaddr, acc, takeEncoding(held));
  acc.set_balance(balance);
  acc.set_frozen(frozen);
  log.Finish(writeExecKey(held, execaddr), acc, &held.bytes);
  // Placed after Finish, so a holder text that cannot be encoded is reported ahead of a bad
  // executor text, and before saveReceipt, so neither leaves a write behind.
  checkExecAddr(execaddr);
  saveReceipt(*r);
  written(held);
  return {std::move(r), nullptr};
}

ReceiptResult DB::ExecFrozen(std::string_view addr, std::string_view execaddr,
                             int64_t amount) {
  return execChange(addr, execaddr, amount, Change::kFrozen);
}

ReceiptResult DB::ExecActive(std::string_view addr, std::string_view execaddr,
                             int64_t amount) {
  return execChange(addr, execaddr, amount, Change::kActive);
}

ReceiptResult DB::ExecDeposit(std::string_view addr, std::string_view execaddr,
                              int64_t amount) {
  return execChange(addr, execaddr, amount, Change::kDeposit);
}

// Credits the frozen part alone; ExecDepositFrozen issues the matching coins before calling it.
ReceiptResult DB::execDepositFrozen(std::string_view addr,
                                    std::string_view execaddr, int64_t amount) {
  return execChange(addr, execaddr, amount, Change::kDepositFrozen);
}

// The executor comes first here, unlike in the other single-account moves. Both are string views,
// so swapped arguments still compile.
ReceiptResult DB::ExecWithdraw(std::string_view execaddr, std::string_view addr,
                               int64_t amount) {
  return execChange(addr, execaddr, amount, Change::kWithdraw);
}

// Moves funds between two holders inside one executor. The executor's plain account is not
// touched, and the sum of the two holders' amounts stays the same.
ReceiptResult DB::execTransfer(std::string_view from, std::string_view to,
                               std::string_view execaddr, int64_t amount,
                               bool fromFrozen) {
  if (!KeyAddr(from) || !KeyAddr(to) || !KeyAddr(execaddr)) {
    return {nullptr, config::ErrInvalidAddress};
  }
  if (from == to) return {nullptr, config::ErrSendSameToRecv};
  if (!CheckAmount(amount)) return {nullptr, config::ErrAmount};
  Held& heldFrom = holdExecAccount(from, execaddr, nullptr);
  Held& heldTo = holdExecAccount(to, execaddr, &heldFrom);
  pb::Account& accFrom = heldFrom.acc;
  pb::Account& accTo = heldTo.acc;
  // Just the chosen part is tested: with 100 free and 50 frozen, a frozen transfer of 100 is
  // refused.
  const int64_t have = fromFrozen ? accFrom.frozen() : accFrom.balance();
  if (have < amount) return {nullptr, config::ErrNoBalance};
  // Last refusal, made before either account changes. CanAdd only tests; the addition itself
  // follows below.
  if (!CanAdd(accTo.balance(), amount)) return {nullptr, config::ErrAmount};

  auto r = internal::NewReceipt(2, 2);
  ChangeLog logFrom(r.get(), config::TyLogExecTransfer, &execaddr, accFrom,
                    takeEncoding(heldFrom));
  if (fromFrozen) {
    accFrom.set_frozen(accFrom.frozen() - amount);
  } else {
    accFrom.set_balance(accFrom.balance() - amount);
  }
  logFrom.Finish(writeExecKey(heldFrom, execaddr), accFrom, &heldFrom.bytes);
  // Opened after the sender's log is finished, which keeps sender before receiver in both the logs
  // and the writes.
  ChangeLog logTo(r.get(), config::TyLogExecTransfer, &execaddr, accTo,
                  takeEncoding(heldTo));
  // What leaves a frozen part arrives free.
  accTo.set_balance(accTo.balance() + amount);
  logTo.Finish(writeExecKey(heldTo, execaddr), accTo, &heldTo.bytes);
  checkExecAddr(execaddr);
  saveReceipt(*r);
  written(heldFrom);
  written(heldTo);
  return {std::move(r), nullptr};
}

ReceiptResult DB::ExecTransfer(std::string_view from, std::string_view to,
                               std::string_view execaddr, int64_t amount) {
  return execTransfer(from, to, execaddr, amount, false);
}

ReceiptResult DB::ExecTransferFrozen(std::string_view from, std::string_view to,
                                     std::string_view execaddr,
                                     int64_t amount) {
  return execTransfer(from, to, execaddr, amount, true);
}

// Pays from's plain coins into the executor's plain account and credits the same amount to from
// inside it. With 1000 plain coins and a move of 400, from keeps 600, the executor holds 400 and
// from has 400 inside.
ReceiptResult DB::TransferToExec(std::string_view from,
                                 std::string_view execaddr, int64_t amount) {
  // The deposit below must not fail once the transfer has written, so its
  // one check the transfer does not make comes first.
  if (CheckAmount(amount) && KeyAddr(from) && KeyAddr(execaddr) &&
      from != execaddr &&
      !CanAdd(LoadExecAccount(from, execaddr).balance(), amount)) {
    return {nullptr, config::ErrAmount};
  }
  auto [r, err] = Transfer(from, execaddr, amount);
  if (err) return {nullptr, err};
  auto [deposit, derr] = ExecDeposit(from, execaddr, amount);
  // The transfer is already written here, so an error return would look like a refusal that
  // changed nothing; the call stops instead.
  if (derr) Panic(derr.message());
  MergeReceipt(r.get(), std::move(*deposit));
  return {std::move(r), nullptr};
}

// Reverse of TransferToExec: the inside balance is lowered first, then the executor's plain
// account pays from.
ReceiptResult DB::TransferWithdraw(std::string_view from,
                                   std::string_view execaddr, int64_t amount) {
  // Tests that the executor's plain account can pay. Holding 99, it refuses 100 even if from has
  // 1000 inside.
  if (Error err = CheckTransfer(execaddr, from, amount)) return {nullptr, err};
  // The transfer back must not fail once the withdrawal has written.
  if (from != execaddr && !CanAdd(LoadAccount(from).balance(), amount)) {
    return {nullptr, config::ErrAmount};
  }
  // First step that writes, so its refusal can still be returned as an ordinary error.
  auto [r, err] = ExecWithdraw(execaddr, from, amount);
  if (err) return {nullptr, err};
  auto [back, terr] = Transfer(execaddr, from, amount);
  if (terr) Panic(terr.message());
  MergeReceipt(r.get(), std::move(*back));
  return {std::move(r), nullptr};
}

// Derives an address for each configured miner name until one matches; an empty list gives false.
bool DB::isMinerExecAddr(std::string_view execaddr) const {
  for (const std::string& name : cfg_->GetMinerExecs()) {
    if (address::ExecAddress(types::ExecName(*cfg_, name)) == execaddr) {
      return true;
    }
  }
  return false;
}

// Adds coins to the executor's own plain account. Other executors are refused before the amount is
// looked at.
ReceiptResult DB::ExecIssueCoins(std::string_view execaddr, int64_t amount) {
  if (isMinerExecAddr(execaddr)) return depositBalance(execaddr, amount);
  return {nullptr, config::ErrNotAllowDeposit};
}

// The amount shows twice afterwards: in the executor's plain balance and in addr's frozen part
// inside it.
ReceiptResult DB::ExecDepositFrozen(std::string_view addr,
                                    std::string_view execaddr, int64_t amount) {
  if (!KeyAddr(addr) || !KeyAddr(execaddr)) {
    return {nullptr, config::ErrInvalidAddress};
  }
  if (addr == execaddr) return {nullptr, config::ErrSendSameToRecv};
  // The frozen deposit must not fail once the new coins are written.
  if (CheckAmount(amount) && isMinerExecAddr(execaddr) &&
      !CanAdd(LoadExecAccount(addr, execaddr).frozen(), amount)) {
    // Reached only for miner executors, so others get ErrNotAllowDeposit from ExecIssueCoins even
    // if the frozen part would overflow.
    return {nullptr, config::ErrAmount};
  }
  auto [r, err] = ExecIssueCoins(execaddr, amount);
  if (err) return {nullptr, err};
  auto [frozen, ferr] = execDepositFrozen(addr, execaddr, amount);
  if (ferr) return {nullptr, ferr};
  MergeReceipt(r.get(), std::move(*frozen));
  return {std::move(r), nullptr};
}

// Creates the starting coins in the executor's plain account, then credits them to addr's free
// balance inside it.
ReceiptResult DB::GenesisInitExec(std::string_view addr, int64_t amount,
                                  std::string_view execaddr) {
  if (!KeyAddr(addr) || !KeyAddr(execaddr)) {
    return {nullptr, config::ErrInvalidAddress};
  }
  if (CheckAmount(amount) && addr != execaddr &&
      !CanAdd(LoadExecAccount(addr, execaddr).balance(), amount)) {
    return {nullptr, config::ErrAmount};
  }
  auto [r, err] = GenesisInit(execaddr, amount);
  if (err) return {nullptr, err};
  auto [deposit, derr] = ExecDeposit(addr, execaddr, amount);
  if (derr) Panic(derr.message());
  MergeReceipt(r.get(), std::move(*deposit));
  return {std::move(r), nullptr};
}

}  // namespace quarnel::account
