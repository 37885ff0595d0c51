/*
 * Runs the exec account moves against an in-memory store and compares errors, receipts and stored
 * records with fixed expectations. Each test seeds records straight into the store under keys it
 * spells out itself, calls the ledger, and reads back through the ledger or from the store.
 * Refusals are checked by comparing snapshots from before and after, since a returned error must
 * leave no write. Stops are a separate outcome: they arrive as exceptions, and a move made of
 * several steps may have written some of them by then. Table tests swap a new store under the same
 * ledger for each row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "account/account.h"
#include "base/stop.h"
#include "common/address/address.h"
#include "common/db/mem_kv.h"
#include "common/log/handler.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"

namespace quarnel::account {
namespace {

using config::testutil::LogCapture;
using testhex::Hex;
using testhex::Unhex;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The contract holding the funds in these tests.
constexpr std::string_view E = "1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv";
// Written out here, and not taken from the ledger, so a change in the stored key layout makes
// these tests fail.
constexpr std::string_view kPrefix = "mavl-token-MOLT-";

// Built on the first call and shared by all tests after that.
config::QuarnelConfigPtr Config() {
  static config::QuarnelConfigPtr cfg =
      config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}

pb::Account Acc(std::string_view addr, int64_t balance, int64_t frozen = 0) {
  pb::Account a;
  a.set_addr(std::string(addr));
  a.set_balance(balance);
  a.set_frozen(frozen);
  return a;
}

// An account that cannot be encoded marks the test as failed but does not end it. Tests that need
// bad text in an account therefore call the codec themselves.
std::string Enc(const pb::Account& a) {
  auto [b, err] = codec::Encode(a);
  EXPECT_TRUE(err.ok()) << err.message();
  return b;
}

// Repeats the layout of DB::execKey by hand: prefix, "exec-", executor, colon, holder.
std::string ExecKey(std::string_view addr, std::string_view e = E) {
  return std::string(kPrefix) + "exec-" + std::string(e) + ":" +
         std::string(addr);
}
std::string PlainKey(std::string_view addr) {
  return std::string(kPrefix) + std::string(addr);
}

// Log types and write keys of a receipt, in order.
std::vector<int32_t> LogTypes(const pb::Receipt& r) {
  // Types are compared as plain numbers, so a renumbered constant in the configuration is noticed
  // too.
  std::vector<int32_t> t;
  for (const auto& l : r.logs()) t.push_back(l.ty());
  return t;
}
std::vector<std::string> Keys(const pb::Receipt& r) {
  std::vector<std::string> k;
  for (const auto& kv : r.kv()) k.push_back(kv.key());
  return k;
}

// The "token"/"MOLT" ledger over an in-memory store.
class ExecTest : public ::testing::Test {
 protected:
  // The framework makes a new fixture for each test, so every test starts with an empty store and
  // a new ledger.
  void SetUp() override {
    auto [acc, err] = NewAccountDB(Config(), "token", "MOLT", &kv_);
    ASSERT_TRUE(err.ok());
    acc_ = std::move(acc);
  }
  // Goes around the ledger, with no checks and no receipt, which allows amounts near the int64
  // limit. A failed ASSERT in here ends the helper only, not the calling test.
  void PutExec(std::string_view addr, int64_t balance, int64_t frozen = 0,
               std::string_view e = E) {
    ASSERT_TRUE(
        kv_.Set(ExecKey(addr, e), Enc(Acc(addr, balance, frozen))).ok());
  }
  void PutPlain(std::string_view addr, int64_t balance) {
    ASSERT_TRUE(kv_.Set(PlainKey(addr), Enc(Acc(addr, balance))).ok());
  }
  // Reads through the ledger, so it sees whichever store SetDB was last given, not necessarily
  // kv_.
  pb::Account Exec(std::string_view addr, std::string_view e = E) {
    return acc_->LoadExecAccount(addr, e);
  }
  int64_t Plain(std::string_view addr) {
    return acc_->LoadAccount(addr).balance();
  }

  // Declared before acc_, which was given its address: members are destroyed in reverse order, so
  // the store outlives the ledger.
  db::MemKV kv_;
  std::unique_ptr<DB> acc_;
};

// Freezes 300 of 500, leaving 200 free and 300 frozen, and pins the exact key, value and log
// bytes. A change in the encoding fails here even if the amounts still read back correctly.
TEST_F(ExecTest, ExecFrozenKnownAnswer) {
  PutExec("alice", 500);
  auto [r, err] = acc_->ExecFrozen("alice", E, 300);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(r->ty(), 2);
  ASSERT_EQ(r->kv_size(), 1);
  EXPECT_EQ(r->kv(0).key(),
            "mavl-token-MOLT-exec-1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv:alice");
  EXPECT_EQ(Hex(r->kv(0).value()), "10c80118ac022205616c696365");
  ASSERT_EQ(r->logs_size(), 1);
  EXPECT_EQ(r->logs(0).ty(), 9);
  EXPECT_EQ(Hex(r->logs(0).log()),
            "0a22314c507762325a3641334854695a6e5748454a6e4e756867634e41364e48"
            "544e6776120a10f4032205616c6963651a0d10c80118ac022205616c696365");
  // The stored record must be the same bytes as the value in the receipt.
  EXPECT_EQ(Hex(kv_.Get(ExecKey("alice")).value), "10c80118ac022205616c696365");
}

// One coin more than the free 500. Of the refusals in execChange this is the one that logs, so
// exactly one record is expected.
TEST_F(ExecTest, ExecFrozenShortLogsAndWritesNothing) {
  PutExec("alice", 500);
  const auto before = kv_.Snapshot();
  LogCapture cap;
  EXPECT_EQ(acc_->ExecFrozen("alice", E, 501).err, config::ErrNoBalance);
  EXPECT_EQ(kv_.Snapshot(), before);
  const std::vector<log::Record> recs = cap.Records();
  ASSERT_EQ(recs.size(), 1u);
  const log::Record& rec = recs[0];
  EXPECT_EQ(rec.Msg, "ExecFrozen");
  EXPECT_EQ(rec.Lvl, log::LvlError);
  std::vector<std::string> items;
  // Values are turned into text first, so the numbers are compared as strings.
  for (const log::Value& v : rec.Ctx) items.push_back(log::DefaultText(v));
  // The first pair comes from the logger itself; the balance and amount pairs are the ones
  // ExecFrozen passes, in that order.
  const std::vector<std::string> want = {"module", "account", "balance",
                                         "500",    "amount",  "501"};
  EXPECT_EQ(items, want);
}

// An amount equal to the balance is allowed, as the test is "less than": 500 goes to 0 and 20
// frozen becomes 520.
TEST_F(ExecTest, ExecFrozenOfTheWholeBalance) {
  PutExec("alice", 500, 20);
  ASSERT_TRUE(acc_->ExecFrozen("alice", E, 500).err.ok());
  pb::Account a = Exec("alice");
  EXPECT_EQ(a.balance(), 0);
  EXPECT_EQ(a.frozen(), 520);
}

// One row per outcome of the four public single-account moves. Successful rows check the amounts,
// the log and the key; refused rows check that there is no receipt and no write.
TEST_F(ExecTest, SingleChanges) {
  struct Case {
    const char* name;
    int64_t balance, frozen;  // stored before
    int which;                // 0 frozen, 1 active, 2 deposit, 3 withdraw
    int64_t amount;
    // A default Error means success. Refused rows leave the loop early, so the zeros in their last
    // three columns are never compared.
    Error want;
    int64_t wantBalance, wantFrozen;
    int32_t logTy;
  };
  // Rows come in pairs around a limit. Depositing 7 onto the maximum less 7 lands exactly on the
  // maximum, while onto the maximum less 6 it is one too many. MaxCoin as an amount is refused and
  // MaxCoin - 1 accepted, so the upper limit is exclusive. In the first row 100 free and 5 frozen
  // become 40 and 65.
  const Case cases[] = {
      {"frozen", 100, 5, 0, 60, Error(), 40, 65, 9},
      {"frozen past int64", 100, kMax - 10, 0, 60, config::ErrAmount, 0, 0, 0},
      {"active", 1, 50, 1, 50, Error(), 51, 0, 10},
      {"active more than frozen", 1000000, 50, 1, 51, config::ErrNoBalance, 0,
       0, 0},
      {"active past int64", kMax, 50, 1, 1, config::ErrAmount, 0, 0, 0},
      {"deposit to nothing", 0, 0, 2, 7, Error(), 7, 0, 8},
      {"deposit past int64", kMax - 6, 0, 2, 7, config::ErrAmount, 0, 0, 0},
      {"deposit to the largest balance", kMax - 7, 3, 2, 7, Error(), kMax, 3,
       8},
      {"withdraw", 30, 9, 3, 30, Error(), 0, 9, 7},
      {"withdraw more than free", 30, 900, 3, 31, config::ErrNoBalance, 0, 0,
       0},
      {"amount 0", 30, 30, 0, 0, config::ErrAmount, 0, 0, 0},
      {"amount 10^17", kMax, kMax, 3, MaxCoin, config::ErrAmount, 0, 0, 0},
      {"largest amount", MaxCoin, 0, 3, MaxCoin - 1, Error(), 1, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row stores "bob" under the same key in a new store, so an account the ledger kept from
    // the row before would show up as wrong amounts.
    db::MemKV kv;
    acc_->SetDB(&kv);
    ASSERT_TRUE(
        kv.Set(ExecKey("bob"), Enc(Acc("bob", c.balance, c.frozen))).ok());
    const auto before = kv.Snapshot();
    ReceiptResult res;
    switch (c.which) {
      case 0:
        res = acc_->ExecFrozen("bob", E, c.amount);
        break;
      case 1:
        res = acc_->ExecActive("bob", E, c.amount);
        break;
      case 2:
        res = acc_->ExecDeposit("bob", E, c.amount);
        break;
      default:
        // The executor is the first argument here, unlike in the three calls above.
        res = acc_->ExecWithdraw(E, "bob", c.amount);
        break;
    }
    EXPECT_EQ(res.err, c.want) << res.err.message();
    if (!c.want.ok()) {
      // A refusal carries no receipt at all, not an empty one.
      EXPECT_EQ(res.value, nullptr);
      EXPECT_EQ(kv.Snapshot(), before);
      continue;
    }
    ASSERT_NE(res.value, nullptr);
    pb::Account a = Exec("bob");
    EXPECT_EQ(a.balance(), c.wantBalance);
    EXPECT_EQ(a.frozen(), c.wantFrozen);
    EXPECT_EQ(LogTypes(*res.value), std::vector<int32_t>{c.logTy});
    // The log carries E, the account before and after.
    pb::ReceiptExecAccountTransfer rec;
    ASSERT_TRUE(codec::Decode(res.value->logs(0).log(), &rec).ok());
    EXPECT_EQ(rec.execaddr(), E);
    const pb::Account prev = Acc("bob", c.balance, c.frozen);
    // The record before the move must equal what was seeded, which fails if the log is opened
    // after the amounts change.
    EXPECT_TRUE(codec::Equal(&rec.prev(), &prev));
    EXPECT_TRUE(codec::Equal(&rec.current(), &a));
    EXPECT_EQ(Keys(*res.value), std::vector<std::string>{ExecKey("bob")});
  }
}

// Equal addresses are reported ahead of a bad amount, which is why 0 and -1 are used: both would
// give ErrAmount on their own. E gets funds inside itself first, so a lack of balance cannot be
// the cause.
TEST_F(ExecTest, SameTextsBeforeTheAmount) {
  PutExec(E, 100, 100);
  EXPECT_EQ(acc_->ExecFrozen(E, E, 0).err, config::ErrSendSameToRecv);
  EXPECT_EQ(acc_->ExecActive(E, E, 1).err, config::ErrSendSameToRecv);
  EXPECT_EQ(acc_->ExecDeposit(E, E, 1).err, config::ErrSendSameToRecv);
  EXPECT_EQ(acc_->ExecWithdraw(E, E, -1).err, config::ErrSendSameToRecv);
  // For transfers the pair compared is sender and receiver, not holder and executor.
  EXPECT_EQ(acc_->ExecTransfer("bob", "bob", E, 0).err,
            config::ErrSendSameToRecv);
  EXPECT_EQ(acc_->ExecTransferFrozen("bob", "bob", E, 1).err,
            config::ErrSendSameToRecv);
  // A colon separates executor and holder in the key. If it were allowed inside an address, "x:y"
  // with "bob" would give the same key as "x" with "y:bob".
  EXPECT_EQ(acc_->ExecFrozen("bob", "x:y", 1).err, config::ErrInvalidAddress);
}

// A holder with no record reads as an account with that address and zero amounts, and the 1000
// plain coins must not show up inside the executor.
TEST_F(ExecTest, LoadExecAccountNeverWritten) {
  PutPlain("alice", 1000);
  pb::Account a = Exec("alice");
  EXPECT_EQ(a.addr(), "alice");
  EXPECT_EQ(a.balance(), 0);
  EXPECT_EQ(a.frozen(), 0);
  // Another contract's accounts are apart.
  PutExec("alice", 9, 0, "1BXvgjmBw1aBgmGn1hjfGyRkmN3krWpFP4");
  EXPECT_EQ(Exec("alice").balance(), 0);
  // Just the two seeded records exist, so loading a missing account did not create one.
  EXPECT_EQ(kv_.size(), 2u);
}

// Guards the argument order, which the compiler cannot check as both are string views.
TEST_F(ExecTest, ExecWithdrawTakesTheExecutorFirst) {
  PutExec("alice", 100);
  ASSERT_TRUE(acc_->ExecWithdraw(E, "alice", 40).err.ok());
  EXPECT_EQ(Exec("alice").balance(), 60);
  // The other way round looks for E's account inside "alice".
  EXPECT_EQ(acc_->ExecWithdraw("alice", E, 40).err, config::ErrNoBalance);
}

// Alice goes from 300 to 180 frozen and keeps 200 free; bob goes from 5 to 125 free and keeps 7
// frozen.
TEST_F(ExecTest, ExecTransferFrozenKnownAnswer) {
  PutExec("alice", 200, 300);
  PutExec("bob", 5, 7);
  auto [r, err] = acc_->ExecTransferFrozen("alice", "bob", E, 120);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(r->ty(), 2);
  EXPECT_EQ(Keys(*r),
            (std::vector<std::string>{ExecKey("alice"), ExecKey("bob")}));
  // Taken from alice's frozen part, arriving in bob's free balance.
  EXPECT_EQ(Hex(r->kv(0).value()), "10c80118b4012205616c696365");
  EXPECT_EQ(Hex(r->kv(1).value()), "107d18072203626f62");
  EXPECT_EQ(LogTypes(*r), (std::vector<int32_t>{6, 6}));
  // Start shared by both logs, since sender and receiver are under the same executor.
  const std::string e =
      "0a22314c507762325a3641334854695a6e5748454a6e4e756867634e41364e48544e"
      "6776";
  EXPECT_EQ(Hex(r->logs(0).log()),
            e + "120d10c80118ac022205616c6963651a0d10c80118b4012205616c696365");
  EXPECT_EQ(Hex(r->logs(1).log()),
            e + "1209100518072203626f621a09107d18072203626f62");
  // The receiver's stored record must match the second write of the receipt.
  EXPECT_EQ(kv_.Get(ExecKey("bob")).value, r->kv(1).value());
}

// One ledger moving funds under several executors in turn, some of the
// same length as others, reads and writes each executor's own accounts; an
// executor text that is not UTF-8 still stops after valid ones of its
// length.
TEST_F(ExecTest, OneLedgerAcrossExecutors) {
  // The lengths are chosen for the cached key head in execReadKey. An executor as long as E can
  // only be told apart by its text, and one that is the head of E only by its length.
  const std::string e2 = "1KSBd17H7ZK8iT37aJztFB22XGwsPTdwE4";  // as long as E
  const std::string e3(E.substr(0, 33));                        // E's head
  PutExec("alice", 100, 0, E);
  PutExec("alice", 50, 0, e2);
  PutExec("alice", 70, 0, e3);
  struct Step {
    std::string_view e;
    int64_t amount;
  };
  // No two neighbouring steps use the same executor, so the cached head must be replaced each
  // time, including on the return to E and e2.
  const Step steps[] = {{E, 10}, {e2, 20}, {e3, 30}, {E, 1}, {e2, 2}};
  for (const Step& st : steps) {
    auto [r, err] = acc_->ExecTransfer("alice", "bob", st.e, st.amount);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(Keys(*r), (std::vector<std::string>{ExecKey("alice", st.e),
                                                  ExecKey("bob", st.e)}));
  }
  // Sums of the steps: 10 and 1 leave E's alice with 89, 20 and 2 leave 28 of 50, and 30 leaves 40
  // of 70. A key built for the wrong executor would move these totals.
  EXPECT_EQ(Exec("alice", E).balance(), 89);
  EXPECT_EQ(Exec("bob", E).balance(), 11);
  EXPECT_EQ(Exec("alice", e2).balance(), 28);
  EXPECT_EQ(Exec("bob", e2).balance(), 22);
  EXPECT_EQ(Exec("alice", e3).balance(), 40);
  EXPECT_EQ(Exec("bob", e3).balance(), 30);

  // Same length as E with only the first byte changed, so the remembered executor text must be
  // compared in full and not by length.
  const std::string bad = "\xff" + std::string(E.substr(1));
  ASSERT_EQ(bad.size(), E.size());
  PutExec("alice", 100, 0, bad);
  pb::ReceiptExecAccountTransfer rec;
  rec.set_execaddr(bad);
  // The expected message is taken from the codec itself, so the test does not depend on its
  // wording.
  const std::string execError = codec::Encode(rec).err.message();
  ASSERT_NE(execError, "");
  const auto before = kv_.Snapshot();
  // The failure line is reached only if the transfer returns; a stop jumps past it to the handler.
  try {
    (void)acc_->ExecTransfer("alice", "bob", bad, 1);
    ADD_FAILURE() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.message(), execError);
  }
  EXPECT_EQ(kv_.Snapshot(), before);
}

// Refusals of the two transfers, each with alice at 100 free and 50 frozen. A frozen transfer of
// 100 is refused although the free part would cover it.
TEST_F(ExecTest, TwoAccountRefusals) {
  struct Case {
    const char* name;
    bool frozen;
    int64_t amount;
    Error want;
  };
  // alice: free 100, frozen 50; carol near the largest balance.
  const Case cases[] = {
      {"free short", false, 101, config::ErrNoBalance},
      {"frozen short", true, 51, config::ErrNoBalance},
      {"frozen test ignores free", true, 100, config::ErrNoBalance},
      {"amount", false, MaxCoin, config::ErrAmount},
      {"negative", true, -5, config::ErrAmount},
  };
  PutExec("alice", 100, 50);
  // One snapshot serves all rows, because none of them may change the store.
  const auto before = kv_.Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = c.frozen ? acc_->ExecTransferFrozen("alice", "bob", E, c.amount)
                        : acc_->ExecTransfer("alice", "bob", E, c.amount);
    EXPECT_EQ(res.err, c.want);
    EXPECT_EQ(kv_.Snapshot(), before);
  }
  // Carol has room for exactly 10 more. Alice can pay 11 from either part, so the refusals below
  // come from the receiver's overflow; 10 then lands on the maximum.
  PutExec("carol", kMax - 10);
  const auto before2 = kv_.Snapshot();
  EXPECT_EQ(acc_->ExecTransfer("alice", "carol", E, 11).err, config::ErrAmount);
  EXPECT_EQ(acc_->ExecTransferFrozen("alice", "carol", E, 11).err,
            config::ErrAmount);
  EXPECT_EQ(kv_.Snapshot(), before2);
  ASSERT_TRUE(acc_->ExecTransfer("alice", "carol", E, 10).err.ok());
  EXPECT_EQ(Exec("carol").balance(), kMax);
}

// Follows 400 coins into E and 150 back out, with every write and most of the logs pinned by their
// bytes.
TEST_F(ExecTest, TransferToExecKnownAnswer) {
  PutPlain("alice", 1000);
  auto [r, err] = acc_->TransferToExec("alice", E, 400);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(r->ty(), 2);
  // The transfer's two writes come first and the deposit's is merged in after them; the log types
  // follow the same order.
  EXPECT_EQ(Keys(*r), (std::vector<std::string>{PlainKey("alice"), PlainKey(E),
                                                ExecKey("alice")}));
  EXPECT_EQ(Hex(r->kv(0).value()), "10d8042205616c696365");
  EXPECT_EQ(Hex(r->kv(1).value()),
            "1090032222314c507762325a3641334854695a6e5748454a6e4e756867634e41"
            "364e48544e6776");
  EXPECT_EQ(Hex(r->kv(2).value()), "1090032205616c696365");
  EXPECT_EQ(LogTypes(*r), (std::vector<int32_t>{3, 3, 8}));
  EXPECT_EQ(Hex(r->logs(0).log()),
            "0a0a10e8072205616c696365120a10d8042205616c696365");
  EXPECT_EQ(Hex(r->logs(2).log()),
            "0a22314c507762325a3641334854695a6e5748454a6e4e756867634e41364e48"
            "544e677612072205616c6963651a0a1090032205616c696365");
  // Alice's plain account, E's plain account and alice's account inside E.
  EXPECT_EQ(kv_.size(), 3u);

  // And back: the exec balance out, E's plain account pays alice.
  auto [w, werr] = acc_->TransferWithdraw("alice", E, 150);
  ASSERT_TRUE(werr.ok()) << werr.message();
  // The order is turned round on the way back: first the inside balance, then E as payer, then
  // alice as receiver. Inside E 400 becomes 250, and alice's plain 600 becomes 750.
  EXPECT_EQ(Keys(*w), (std::vector<std::string>{ExecKey("alice"), PlainKey(E),
                                                PlainKey("alice")}));
  EXPECT_EQ(Hex(w->kv(0).value()), "10fa012205616c696365");
  EXPECT_EQ(Hex(w->kv(2).value()), "10ee052205616c696365");
  EXPECT_EQ(LogTypes(*w), (std::vector<int32_t>{7, 3, 3}));
  EXPECT_EQ(Hex(w->logs(0).log()),
            "0a22314c507762325a3641334854695a6e5748454a6e4e756867634e41364e48"
            "544e6776120a1090032205616c6963651a0a10fa012205616c696365");
  EXPECT_EQ(Hex(w->logs(2).log()),
            "0a0a10d8042205616c696365120a10ee052205616c696365");
  // 400 less 150, the same as alice still has inside, so the plain account matches what E's one
  // holder can claim.
  EXPECT_EQ(Plain(E), 250);
}

// Each row makes one account the obstacle, so every check made ahead of the first write is needed.
// If one ran after the first step, the snapshot would differ.
TEST_F(ExecTest, CompositeRefusalsWriteNothing) {
  struct Case {
    const char* name;
    int op;  // 0 TransferToExec, 1 TransferWithdraw
    int64_t alicePlain, aliceExec, ePlain, amount;
    Error want;
  };
  // In the overflow rows the paying side has enough. A deposit of 6 onto the maximum less 5 is
  // refused before the plain transfer, and a withdrawal of 100 to a plain balance of the maximum
  // less 50 is refused before the inside balance drops.
  const Case cases[] = {
      {"to exec: plain short", 0, 10, 0, 0, 11, config::ErrNoBalance},
      {"to exec: amount", 0, 10, 0, 0, 0, config::ErrAmount},
      {"to exec: exec balance past int64", 0, 10, kMax - 5, 0, 6,
       config::ErrAmount},
      {"to exec: E's plain balance past int64", 0, 10, 0, kMax, 6,
       config::ErrAmount},
      // E's plain account backs withdrawals whatever the holder has inside.
      {"withdraw: E short", 1, 0, 1000, 99, 100, config::ErrNoBalance},
      {"withdraw: exec short", 1, 0, 99, 1000, 100, config::ErrNoBalance},
      {"withdraw: plain past int64", 1, kMax - 50, 1000, 1000, 100,
       config::ErrAmount},
      {"withdraw: amount", 1, 0, 1000, 1000, -1, config::ErrAmount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::MemKV kv;
    acc_->SetDB(&kv);
    ASSERT_TRUE(
        kv.Set(PlainKey("alice"), Enc(Acc("alice", c.alicePlain))).ok());
    ASSERT_TRUE(kv.Set(ExecKey("alice"), Enc(Acc("alice", c.aliceExec))).ok());
    ASSERT_TRUE(kv.Set(PlainKey(E), Enc(Acc(E, c.ePlain))).ok());
    const auto before = kv.Snapshot();
    auto res = c.op == 0 ? acc_->TransferToExec("alice", E, c.amount)
                         : acc_->TransferWithdraw("alice", E, c.amount);
    EXPECT_EQ(res.err, c.want) << res.err.message();
    EXPECT_EQ(kv.Snapshot(), before);
  }
}

// A store failure is a stop, not a refusal, and the ledger does not undo what it wrote earlier in
// the call. Callers that catch a stop must expect this state.
TEST_F(ExecTest, CompositeStopPartWayKeepsEarlierWrites) {
  PutPlain("alice", 1000);
  db::FaultyKV faulty(&kv_);
  acc_->SetDB(&faulty);
  // Only writes to alice's account inside E fail, so both plain accounts reach the real store.
  faulty.set_fault =
      db::FaultyKV::FailPrefix(ExecKey("alice"), NewError("disk full"));
  EXPECT_THROW((void)acc_->TransferToExec("alice", E, 400), Stop);
  // The transfer's two writes were made before the deposit's failed.
  EXPECT_EQ(Plain("alice"), 600);
  EXPECT_EQ(Plain(E), 400);
  // The failing write itself leaves no record behind.
  EXPECT_EQ(kv_.Get(ExecKey("alice")).err, config::ErrNotFound);
}

// A failed read must not pass for a missing account, which would read as zero and give
// ErrNoBalance.
TEST_F(ExecTest, ExecReadFailureStops) {
  PutExec("alice", 500);
  db::FaultyKV faulty(&kv_);
  acc_->SetDB(&faulty);
  // With 0 reads allowed, the first load already fails.
  faulty.get_fault = db::FaultyKV::FailAfter(0, NewError("timeout"));
  const auto before = kv_.Snapshot();
  try {
    (void)acc_->ExecFrozen("alice", E, 1);
    ADD_FAILURE() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.message(), "timeout");
  }
  // A record for bob that cannot be loaded. The sender is loaded first, so this covers a stop
  // between the two loads.
  ASSERT_TRUE(kv_.Set(ExecKey("bob"), Unhex("1a05")).ok());
  // Reads work again from here, so the next stop comes from bob's record and not from the fault.
  faulty.get_fault = nullptr;
  EXPECT_THROW((void)acc_->ExecTransfer("alice", "bob", E, 1), Stop);
  // Alice was held when the stop came, yet her balance must still read 500.
  EXPECT_EQ(Exec("alice").balance(), 500);
}

// A text that is not UTF-8 in a record to be written stops with the codec's
// error for it, the accounts' texts first (they are encoded first), and
// nothing is written.
TEST_F(ExecTest, TextNotUtf8Stops) {
  const std::string badE = "\xff" + std::string(E);
  const std::string badHolder = "b\xfe";
  // Gives alice both free and frozen funds under the bad executor, so those rows pass the balance
  // tests and get as far as encoding.
  PutExec("alice", 500, 500, badE);
  PutPlain("alice", 500);
  pb::Account holder;
  holder.set_addr(badHolder);
  // Both expected messages come from encoding small records that hold just the bad text.
  const std::string holderError = codec::Encode(holder).err.message();
  pb::ReceiptExecAccountTransfer rec;
  rec.set_execaddr(badE);
  const std::string execError = codec::Encode(rec).err.message();
  ASSERT_NE(holderError, "");
  ASSERT_NE(execError, "");
  // With equal messages the rows that have two bad texts could not show which one was met first.
  ASSERT_NE(holderError, execError);

  struct Case {
    const char* name;
    std::function<ReceiptResult()> op;
    // A reference to one of the two messages above, which must therefore outlive the table.
    const std::string& message;
  };
  // Where holder and executor are both bad, the holder's error is expected: execChange and
  // execTransfer finish the account logs before they call checkExecAddr.
  const Case cases[] = {
      {"ExecFrozen, executor text",
       [&] { return acc_->ExecFrozen("alice", badE, 1); }, execError},
      {"ExecTransferFrozen, executor text",
       [&] { return acc_->ExecTransferFrozen("alice", "bob", badE, 1); },
       execError},
      {"ExecDeposit, holder text",
       [&] { return acc_->ExecDeposit(badHolder, E, 1); }, holderError},
      {"ExecDeposit, both texts",
       [&] { return acc_->ExecDeposit(badHolder, badE, 1); }, holderError},
      {"ExecTransfer, receiver and executor texts",
       [&] { return acc_->ExecTransfer("alice", badHolder, badE, 1); },
       holderError},
      {"Transfer, receiver text",
       [&] { return acc_->Transfer("alice", badHolder, 1); }, holderError},
      {"Mint, holder text", [&] { return acc_->Mint(badHolder, 1); },
       holderError},
  };
  // Taken once, as every row must stop before its first write.
  const auto before = kv_.Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)c.op();
      ADD_FAILURE() << "no stop";
    } catch (const Stop& s) {
      EXPECT_EQ(s.message(), c.message);
    }
    EXPECT_EQ(kv_.Snapshot(), before);
  }
}

// The miner executors of the built-in configuration may be issued coins.
TEST_F(ExecTest, ExecIssueCoins) {
  // Derived from the name in the same way as isMinerExecAddr compares it, so no address text is
  // fixed here.
  const std::string ticket = address::ExecAddress("ticket");
  auto [r, err] = acc_->ExecIssueCoins(ticket, 70);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(LogTypes(*r), std::vector<int32_t>{5});
  EXPECT_EQ(Keys(*r), std::vector<std::string>{PlainKey(ticket)});
  EXPECT_EQ(Plain(ticket), 70);
  // A second miner name, so the search has to go through the configured list and not just match
  // one entry.
  EXPECT_TRUE(acc_->ExecIssueCoins(address::ExecAddress("autonomy"), 1).ok());

  const auto before = kv_.Snapshot();
  // Neither E nor the address for "coins" belongs to a configured miner, so both are refused for
  // who they are while the amount is valid.
  EXPECT_EQ(acc_->ExecIssueCoins(E, 70).err, config::ErrNotAllowDeposit);
  EXPECT_EQ(acc_->ExecIssueCoins(address::ExecAddress("coins"), 70).err,
            config::ErrNotAllowDeposit);
  EXPECT_EQ(acc_->ExecIssueCoins(ticket, 0).err, config::ErrAmount);
  EXPECT_EQ(kv_.Snapshot(), before);
  // Seeds the largest balance directly, so that issuing a single coin would overflow.
  PutPlain(ticket, kMax);
  EXPECT_EQ(acc_->ExecIssueCoins(ticket, 1).err, config::ErrAmount);
}

// Issues 30 coins to the miner executor and credits them as frozen to "miner" inside it. The write
// to the executor's plain account comes first in the receipt.
TEST_F(ExecTest, ExecDepositFrozen) {
  const std::string ticket = address::ExecAddress("ticket");
  auto [r, err] = acc_->ExecDepositFrozen("miner", ticket, 30);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(r->ty(), 2);
  EXPECT_EQ(Keys(*r), (std::vector<std::string>{PlainKey(ticket),
                                                ExecKey("miner", ticket)}));
  EXPECT_EQ(LogTypes(*r), (std::vector<int32_t>{5, 8}));
  // The new coins show twice.
  EXPECT_EQ(Plain(ticket), 30);
  // The whole amount is frozen and nothing arrives free, although the log type is the same as for
  // a free deposit.
  EXPECT_EQ(Exec("miner", ticket).frozen(), 30);
  EXPECT_EQ(Exec("miner", ticket).balance(), 0);

  const auto before = kv_.Snapshot();
  EXPECT_EQ(acc_->ExecDepositFrozen(ticket, ticket, 30).err,
            config::ErrSendSameToRecv);
  EXPECT_EQ(acc_->ExecDepositFrozen("miner", E, 30).err,
            config::ErrNotAllowDeposit);
  EXPECT_EQ(acc_->ExecDepositFrozen("miner", ticket, MaxCoin).err,
            config::ErrAmount);
  // One below the maximum, so 2 more would overflow. The refusal has to come before any coins are
  // issued, or the executor's plain balance would have changed in the snapshot.
  PutExec("miner", 0, kMax - 1, ticket);
  const auto before2 = kv_.Snapshot();
  EXPECT_EQ(acc_->ExecDepositFrozen("miner", ticket, 2).err, config::ErrAmount);
  EXPECT_EQ(kv_.Snapshot(), before2);
  (void)before;
}

// Genesis amounts have a wider range than ordinary moves: the limit is MaxTokenBalance, and it
// applies to the balance after the addition, not only to the amount.
TEST_F(ExecTest, GenesisInit) {
  struct Case {
    const char* name;
    int64_t stored;
    int64_t amount;
    Error want;
  };
  // 100 stored plus the limit less 100 is exactly the limit and passes; with 101 stored it is one
  // over. The int64 row checks that the sum does not wrap round to a small number.
  const Case cases[] = {
      {"above the valid amounts", 0, MaxTokenBalance, Error()},
      {"to the limit", 100, MaxTokenBalance - 100, Error()},
      {"past the limit", 101, MaxTokenBalance - 100, config::ErrAmount},
      {"past int64", kMax - 3, 10, config::ErrAmount},
      {"zero", 5, 0, config::ErrAmount},
      {"negative", 5, -1, config::ErrAmount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::MemKV kv;
    acc_->SetDB(&kv);
    // A stored amount of 0 leaves the key out altogether, so that row also covers an account with
    // no record.
    if (c.stored) {
      ASSERT_TRUE(kv.Set(PlainKey("g"), Enc(Acc("g", c.stored))).ok());
    }
    const auto before = kv.Snapshot();
    auto [r, err] = acc_->GenesisInit("g", c.amount);
    EXPECT_EQ(err, c.want);
    if (!c.want.ok()) {
      EXPECT_EQ(kv.Snapshot(), before);
      continue;
    }
    EXPECT_EQ(Plain("g"), c.stored + c.amount);
    EXPECT_EQ(LogTypes(*r), std::vector<int32_t>{11});
    pb::ReceiptAccountTransfer rec;
    ASSERT_TRUE(codec::Decode(r->logs(0).log(), &rec).ok());
    // For the row without a record the log shows a previous balance of 0.
    EXPECT_EQ(rec.prev().balance(), c.stored);
    EXPECT_EQ(rec.current().balance(), c.stored + c.amount);
  }
}

// Puts 400 starting coins into E and credits them to alice inside it. Alice's plain account takes
// no part, so the receipt has two writes.
TEST_F(ExecTest, GenesisInitExec) {
  auto [r, err] = acc_->GenesisInitExec("alice", 400, E);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(r->ty(), 2);
  EXPECT_EQ(Keys(*r),
            (std::vector<std::string>{PlainKey(E), ExecKey("alice")}));
  // The genesis log comes first, then the ordinary deposit log.
  EXPECT_EQ(LogTypes(*r), (std::vector<int32_t>{11, 8}));
  // E's plain account, then alice's free balance inside E.
  EXPECT_EQ(Hex(r->kv(0).value()),
            "1090032222314c507762325a3641334854695a6e5748454a6e4e756867634e41"
            "364e48544e6776");
  EXPECT_EQ(Hex(r->kv(1).value()), "1090032205616c696365");
  EXPECT_EQ(Hex(r->logs(0).log()),
            "0a242222314c507762325a3641334854695a6e5748454a6e4e756867634e4136"
            "4e48544e677612271090032222314c507762325a3641334854695a6e5748454a"
            "6e4e756867634e41364e48544e6776");

  // Refusals before any write.
  PutExec("bob", kMax - 1);
  // Bob has room for one coin only. Taken after seeding him, so the snapshot already includes his
  // record.
  auto before = kv_.Snapshot();
  EXPECT_EQ(acc_->GenesisInitExec("bob", 2, E).err, config::ErrAmount);
  EXPECT_EQ(acc_->GenesisInitExec("bob", 0, E).err, config::ErrAmount);
  EXPECT_EQ(kv_.Snapshot(), before);

  // A deposit the exec account refuses stops after E's plain account.
  EXPECT_THROW((void)acc_->GenesisInitExec("carol", MaxCoin, E), Stop);
  EXPECT_EQ(Plain(E), 400 + MaxCoin);
  EXPECT_EQ(Exec("carol").balance(), 0);
  EXPECT_THROW((void)acc_->GenesisInitExec(E, 5, E), Stop);
  // The 400 and MaxCoin from above plus the 5 of this call.
  EXPECT_EQ(Plain(E), 405 + MaxCoin);
}

}  // namespace
}  // namespace quarnel::account
