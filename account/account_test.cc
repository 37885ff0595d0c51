/*
 * Tests the plain-account side of the ledger over in-memory stores. Accounts are mostly put
 * straight into the store, an operation runs through the ledger, and the test then compares the
 * error, the receipt's bytes and often a snapshot of the whole store. A second fixture puts a
 * fault-injecting wrapper between ledger and store to reach the stops. The last long test runs
 * random operations on a ledger kept for the whole run and on one made new for each step, and
 * requires equal results, which covers the reuse of held records.
 */
#include "account/account.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/stop.h"
#include "common/db/mem_kv.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/errors.h"

namespace quarnel::account {
namespace {

using testhex::Hex;
using testhex::Unhex;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Built once and shared by all tests. It is returned by value, so a ledger can move its pointer
// away without emptying the static one.
config::QuarnelConfigPtr Config() {
  static config::QuarnelConfigPtr cfg =
      config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}

std::string Enc(const pb::Account& a) {
  auto [b, err] = codec::Encode(a);
  // A non-fatal check, since ASSERT_TRUE cannot be used in a function that returns a value.
  EXPECT_TRUE(err.ok()) << err.message();
  return b;
}

pb::Account Acc(std::string addr, int64_t balance, int64_t frozen = 0) {
  pb::Account a;
  a.set_addr(std::move(addr));
  a.set_balance(balance);
  a.set_frozen(frozen);
  return a;
}

// The native coin's ledger ("mavl-coins-zebo-") over an in-memory store.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acc_ = NewCoinsAccount(Config());
    // NewCoinsAccount binds no store, so without this call the first read would stop.
    acc_->SetDB(&kv_);
  }
  // Writes around the ledger, as another writer to the store would. The record's addr matches its
  // key, which is what the ledger itself would have written.
  void Put(const std::string& addr, int64_t balance, int64_t frozen = 0) {
    ASSERT_TRUE(
        kv_.Set("mavl-coins-zebo-" + addr, Enc(Acc(addr, balance, frozen)))
            .ok());
  }
  int64_t Balance(const std::string& addr) {
    return acc_->LoadAccount(addr).balance();
  }

  // Declared before acc_, so it is destroyed after the ledger that points to it.
  db::MemKV kv_;
  std::unique_ptr<DB> acc_;
};

TEST_F(LedgerTest, TransferKnownAnswer) {
  // The same bytes that GetKVSetAndSaveAccount expects for alice with 1000. Moving 300 must leave
  // her 700 and give bob, who has nothing stored, 300.
  ASSERT_TRUE(
      kv_.Set("mavl-coins-zebo-alice", Unhex("10e8072205616c696365")).ok());
  auto [r, err] = acc_->Transfer("alice", "bob", 300);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(r->ty(), 2);
  ASSERT_EQ(r->kv_size(), 2);
  EXPECT_EQ(r->kv(0).key(), "mavl-coins-zebo-alice");
  EXPECT_EQ(Hex(r->kv(0).value()), "10bc052205616c696365");
  EXPECT_EQ(r->kv(1).key(), "mavl-coins-zebo-bob");
  EXPECT_EQ(Hex(r->kv(1).value()), "10ac022203626f62");
  ASSERT_EQ(r->logs_size(), 2);
  EXPECT_EQ(r->logs(0).ty(), 3);
  // A log holds the record before the change followed by the record after it.
  EXPECT_EQ(Hex(r->logs(0).log()),
            "0a0a10e8072205616c696365120a10bc052205616c696365");
  EXPECT_EQ(r->logs(1).ty(), 3);
  EXPECT_EQ(Hex(r->logs(1).log()), "0a052203626f62120810ac022203626f62");
  // The store holds what the receipt repeats.
  std::map<std::string, std::string> want = {
      {"mavl-coins-zebo-alice", Unhex("10bc052205616c696365")},
      {"mavl-coins-zebo-bob", Unhex("10ac022203626f62")}};
  // Comparing the whole store also catches a write the receipt does not mention.
  EXPECT_EQ(kv_.Snapshot(), want);
}

TEST_F(LedgerTest, AmountBounds) {
  struct Case {
    int64_t amount;
    bool ok;
  };
  const Case cases[] = {
      {99999999999999999, true},
      {100000000000000000, false},
      {0, false},
      {-1, false},
      {std::numeric_limits<int64_t>::min(), false},
      {1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    db::MemKV kv;
    // Each case gets its own store while the ledger is reused, so records held from the case
    // before must not show through.
    acc_->SetDB(&kv);
    ASSERT_TRUE(
        kv.Set("mavl-coins-zebo-alice", Enc(Acc("alice", 200000000000000000)))
            .ok());
    const auto before = kv.Snapshot();
    // A default Error means success, so one expected value serves all four operations below.
    const Error want = c.ok ? Error() : config::ErrAmount;
    EXPECT_EQ(acc_->CheckTransfer("alice", "bob", c.amount), want);
    EXPECT_EQ(kv.Snapshot(), before);
    // The operations build on each other. With the largest valid amount, burning takes
    // 200000000000000000 down to 100000000000000001, minting restores it, and the transfer takes
    // the same amount out again.
    auto burn = acc_->Burn("alice", c.amount);
    EXPECT_EQ(burn.err, want);
    EXPECT_EQ(burn.value != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_EQ(kv.Snapshot(), before);
    }
    EXPECT_EQ(acc_->Mint("alice", c.amount).err, want);
    if (!c.ok) {
      EXPECT_EQ(kv.Snapshot(), before);
    }
    EXPECT_EQ(acc_->Transfer("alice", "bob", c.amount).err, want);
    if (!c.ok) {
      EXPECT_EQ(kv.Snapshot(), before);
    }
  }
}

TEST_F(LedgerTest, TransferRefusals) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    int64_t amount;
    Error want;
  };
  // alice holds 1000, carol is one unit short of the largest balance.
  const Case cases[] = {
      {"to itself", "alice", "alice", 10, config::ErrSendSameToRecv},
      {"amount tested first", "alice", "alice", 0, config::ErrAmount},
      {"one unit more than held", "alice", "bob", 1001, config::ErrNoBalance},
      {"from nobody", "bob", "alice", 1, config::ErrNoBalance},
      {"receiver would overflow", "alice", "carol", 2, config::ErrAmount},
      {"key separator in address", "alice", "exec-x:bob", 1,
       config::ErrInvalidAddress},
  };
  // The cases share this one store, which works because a refusal writes nothing. Carol at kMax -
  // 1 has room for 1 but not for 2, and bob is never stored, so he counts as holding 0.
  Put("alice", 1000);
  Put("carol", kMax - 1);
  const auto before = kv_.Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [r, err] = acc_->Transfer(c.from, c.to, c.amount);
    EXPECT_EQ(err, c.want) << err.message();
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(kv_.Snapshot(), before);
  }
}

// Both limits are inclusive: the sender may go down to exactly 0 and the receiver up to exactly
// kMax.
TEST_F(LedgerTest, TransferOfWholeBalanceAndToTheLimit) {
  Put("alice", 1000);
  Put("carol", kMax - 1000);
  auto [r, err] = acc_->Transfer("alice", "carol", 1000);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(Balance("alice"), 0);
  EXPECT_EQ(Balance("carol"), kMax);
}

TEST_F(LedgerTest, StoredBalanceFarBelowZeroIsShort) {
  // Bad data must not wrap the balance test around.
  Put("alice", std::numeric_limits<int64_t>::min() + 1);
  // Subtracting first would wrap: the lowest int64 plus 1, minus 10, comes out as kMax - 8, which
  // looks like plenty.
  EXPECT_EQ(acc_->Transfer("alice", "bob", 10).err, config::ErrNoBalance);
  EXPECT_EQ(acc_->Burn("alice", 10).err, config::ErrNoBalance);
  EXPECT_EQ(acc_->CheckTransfer("alice", "bob", 10), config::ErrNoBalance);
}

TEST_F(LedgerTest, CheckTransfer) {
  Put("alice", 1000);
  // Passes although Transfer refuses the same pair, because only the sender's balance is tested
  // here.
  EXPECT_EQ(acc_->CheckTransfer("alice", "alice", 1000), Error());
  EXPECT_EQ(acc_->CheckTransfer("alice", "bob", 1000), Error());
  EXPECT_EQ(acc_->CheckTransfer("alice", "bob", 1001), config::ErrNoBalance);
  // The receiver is not looked at, even one that would overflow.
  Put("carol", kMax);
  EXPECT_EQ(acc_->CheckTransfer("alice", "carol", 1), Error());
}

TEST_F(LedgerTest, LoadAccountNeverWritten) {
  pb::Account a = acc_->LoadAccount("dave");
  EXPECT_EQ(a.addr(), "dave");
  EXPECT_EQ(a.balance(), 0);
  EXPECT_EQ(a.frozen(), 0);
  EXPECT_EQ(a.currency(), 0);
  // Loading an unknown address must not create a key for it.
  EXPECT_EQ(kv_.size(), 0u);
}

// The read key is built in one buffer with room for 64 address bytes. Addresses of 150, 2 and 64
// bytes make it grow, shrink and fill that room exactly.
TEST_F(LedgerTest, LoadAccountKeyBufferGrowsAndShrinks) {
  const std::string longAddr(150, 'z');
  Put(longAddr, 7);
  Put("al", 3);
  Put(longAddr.substr(0, 64), 5);
  EXPECT_EQ(Balance(longAddr), 7);
  EXPECT_EQ(Balance("al"), 3);
  EXPECT_EQ(Balance(longAddr.substr(0, 64)), 5);
  // This address was never stored. A key cut at 64 bytes would find 5, and one still carrying the
  // tail of an earlier read could find 7.
  EXPECT_EQ(Balance(longAddr.substr(0, 65)), 0);
}

TEST_F(LedgerTest, GetKVSetAndSaveAccount) {
  // Only builds the pair; the store is first written by SaveAccount below.
  std::vector<pb::KeyValue> kvs = acc_->GetKVSet(Acc("alice", 1000));
  ASSERT_EQ(kvs.size(), 1u);
  EXPECT_EQ(kvs[0].key(), "mavl-coins-zebo-alice");
  EXPECT_EQ(Hex(kvs[0].value()), "10e8072205616c696365");
  acc_->SaveAccount(Acc("bob", 300));
  EXPECT_EQ(Hex(kv_.Get("mavl-coins-zebo-bob").value), "10ac022203626f62");
}

TEST_F(LedgerTest, MintAndBurn) {
  // The limit is far above one valid amount: reach it from a stored balance.
  Put("bob", MaxTokenBalance - 99999999999999999);
  // Up to the limit exactly.
  auto [r2, err2] = acc_->Mint("bob", 99999999999999999);
  ASSERT_TRUE(err2.ok()) << err2.message();
  ASSERT_EQ(r2->logs_size(), 1);
  EXPECT_EQ(r2->logs(0).ty(), 14);
  EXPECT_EQ(Balance("bob"), MaxTokenBalance);
  // At the limit a single unit more is refused, although int64 itself still has room.
  EXPECT_EQ(acc_->Mint("bob", 1).err, config::ErrAmount);

  // The log of a fresh account.
  auto [r3, err3] = acc_->Mint("erin", 100);
  ASSERT_TRUE(err3.ok());
  ASSERT_EQ(r3->kv_size(), 1);
  EXPECT_EQ(r3->kv(0).key(), "mavl-coins-zebo-erin");
  EXPECT_EQ(Hex(r3->logs(0).log()), "0a0622046572696e1208106422046572696e");

  auto [b, berr] = acc_->Burn("erin", 40);
  ASSERT_TRUE(berr.ok());
  EXPECT_EQ(b->ty(), 2);
  ASSERT_EQ(b->logs_size(), 1);
  EXPECT_EQ(b->logs(0).ty(), 15);
  EXPECT_EQ(Hex(b->logs(0).log()), "0a08106422046572696e1208103c22046572696e");
  // 100 minted less 40 burned leaves 60, so 61 is one too many and the balance must stay at 60.
  EXPECT_EQ(acc_->Burn("erin", 61).err, config::ErrNoBalance);
  EXPECT_EQ(Balance("erin"), 60);
}

TEST_F(LedgerTest, MintOverflowWritesNothing) {
  // A balance above the limit (written by other means) plus an amount that
  // would wrap past int64.
  Put("bob", kMax - 5);
  const auto before = kv_.Snapshot();
  // The sum passes kMax by 5. Had it wrapped to a negative number it would lie below
  // MaxTokenBalance, so the overflow has to be caught before the limit is compared.
  EXPECT_EQ(acc_->Mint("bob", 10).err, config::ErrAmount);
  EXPECT_EQ(kv_.Snapshot(), before);
}

TEST(NewAccountDBTest, NamesWithDash) {
  db::MemKV kv;
  struct Case {
    const char* exec;
    const char* symbol;
    Error want;
  };
  // When both names hold a dash the executor's error is expected, which fixes the order of the two
  // tests.
  const Case cases[] = {
      {"token", "MOLT", Error()},
      {"to-ken", "MO-LT", config::ErrExecNameNotAllow},
      {"to-ken", "MOLT", config::ErrExecNameNotAllow},
      {"token", "MO-LT", config::ErrSymbolNameNotAllow},
  };
  for (const Case& c : cases) {
    auto [acc, err] = NewAccountDB(Config(), c.exec, c.symbol, &kv);
    EXPECT_EQ(err, c.want) << c.exec << " " << c.symbol;
    // A refused name must give no ledger at all, not one with a doubtful prefix.
    EXPECT_EQ(acc != nullptr, c.want.ok());
  }
  auto [acc, err] = NewAccountDB(Config(), "token", "MOLT", &kv);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(acc->GetKVSet(Acc("alice", 1))[0].key(), "mavl-token-MOLT-alice");
}

// Reads and writes that fail: a missing key is an empty account, any other
// read failure and undecodable bytes stop, so no write can follow.
class LedgerFaultTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    // Rebinds the ledger to the wrapper. Put and the snapshots still use kv_ directly, so faults
    // touch only what the ledger does.
    acc_->SetDB(&faulty_);
  }
  db::FaultyKV faulty_{&kv_};
};

TEST_F(LedgerFaultTest, ReadFailureStops) {
  Put("alice", 1000);
  const Error down = NewError("store is down");
  // Alice's read succeeds and bob's fails. The store stays unchanged only because Transfer reads
  // both accounts before it writes either.
  faulty_.get_fault = db::FaultyKV::FailPrefix("mavl-coins-zebo-bob", down);
  const auto before = kv_.Snapshot();
  try {
    (void)acc_->Transfer("alice", "bob", 300);
    // Reached only when Transfer returns normally, where the test must fail instead of passing
    // silently.
    ADD_FAILURE() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.message(), "store is down");
  }
  EXPECT_EQ(kv_.Snapshot(), before);
  EXPECT_THROW(acc_->LoadAccount("bob"), Stop);
  // A missing key passed through the wrapper is still an empty account.
  faulty_.get_fault = nullptr;
  EXPECT_EQ(acc_->LoadAccount("bob").addr(), "bob");
}

TEST_F(LedgerFaultTest, UndecodableAccountStops) {
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"cut inside a varint", Unhex("10e8")},
      {"length past the end", Unhex("2205616c")},
      {"bad wire type", Unhex("0f")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kv_.Set("mavl-coins-zebo-alice", c.value).ok());
    EXPECT_THROW(acc_->LoadAccount("alice"), Stop);
    // Runs on the same ledger right after a decode that stopped, so it also shows that the failed
    // read left nothing usable behind.
    EXPECT_THROW((void)acc_->Transfer("alice", "bob", 1), Stop);
    EXPECT_EQ(kv_.Get("mavl-coins-zebo-alice").value, c.value);
    // Still one key: the transfer must not have written bob's account.
    EXPECT_EQ(kv_.size(), 1u);
  }
}

TEST_F(LedgerFaultTest, WriteFailureStopsAfterTheFirstWrite) {
  Put("alice", 1000);
  // Only writes to bob's key fail. The sender's write goes out first, so it has already been made
  // when the stop comes.
  faulty_.set_fault =
      db::FaultyKV::FailPrefix("mavl-coins-zebo-bob", NewError("disk full"));
  try {
    (void)acc_->Transfer("alice", "bob", 300);
    ADD_FAILURE() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.message(), "disk full");
  }
  // Writes go one after the other: the sender's is in the store.
  EXPECT_EQ(Balance("alice"), 700);
  EXPECT_EQ(kv_.Get("mavl-coins-zebo-bob").err, config::ErrNotFound);
}

// A ledger that keeps working on the same accounts must answer, write and
// stop exactly as a ledger made afresh for each change, whatever else
// writes to the store between its changes.
TEST(LedgerReuseTest, AnswersAsAFreshLedger) {
  // Only the first three are drawn as holders. "E" is there so that the executor's own plain
  // account starts with funds; F's starts out missing, so both cases come up in transfers to and
  // from an executor.
  const std::string names[] = {"alice", "bob", "carol", "E"};
  // Two executors of one length, so that reads under one follow reads
  // under the other.
  const std::string execs[] = {"E", "F"};
  // One store for each ledger, given the same outside writes, so any difference between them comes
  // from the ledgers.
  db::MemKV kvKept, kvFresh;
  db::FaultyKV faultyKept(&kvKept), faultyFresh(&kvFresh);
  std::unique_ptr<DB> kept = NewCoinsAccount(Config());
  kept->SetDB(&faultyKept);
  const auto both = [&](const std::string& key, const std::string& value) {
    ASSERT_TRUE(kvKept.Set(key, value).ok());
    ASSERT_TRUE(kvFresh.Set(key, value).ok());
  };
  for (const std::string& n : names) {
    both("mavl-coins-zebo-" + n, Enc(Acc(n, 5000, 2000)));
    for (const std::string& e : execs) {
      both("mavl-coins-zebo-exec-" + e + ":" + n, Enc(Acc(n, 5000, 2000)));
    }
  }
  // What a change gave: its receipt's encoding, its error or its stop.
  const auto outcome = [](auto&& change) {
    try {
      auto [r, err] = change();
      if (err) return "error " + err.message();
      return "receipt " + Hex(codec::Encode(*r).value);
    } catch (const Stop& s) {
      return "stop " + s.message();
    }
  };
  // A fixed seed makes every run draw the same steps, so a failing step number can be reproduced.
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; step++) {
    // a and b are drawn separately and may be equal, which brings in transfers to oneself.
    const std::string& a = names[rng() % 3];
    const std::string& b = names[rng() % 3];
    const int64_t amount = 1 + static_cast<int64_t>(rng() % 300);
    const bool exec = rng() % 2 == 0;
    const std::string& kExec = execs[rng() % 2];
    const std::string key =
        (exec ? "mavl-coins-zebo-exec-" + kExec + ":" : "mavl-coins-zebo-") + a;
    // Writes from elsewhere between two changes.
    switch (rng() % 12) {
      case 0:
        both(key, Enc(Acc(a, static_cast<int64_t>(rng() % 9000), 700)));
        break;
      case 1:  // the same account, its fields out of order
        // These bytes decode to a normal account but are not what the codec would write for it, so
        // the ledger must not pass them on as the record's encoding.
        both(key, Unhex("22") + std::string(1, static_cast<char>(a.size())) +
                      a + Unhex("10e807"));
        break;
      case 2:
        // An empty value must read as an empty account, whatever the ledger last wrote under that
        // key.
        both(key, "");
        break;
      case 3:  // an account under another address's key
        // With a and b different, the record read for a names b, so the change has to be written
        // under b's key.
        both(key, Enc(Acc(b, 4000, 4000)));
        break;
      default:
        break;
    }
    // Now and then a write fails part way.
    db::FaultyKV::Hook fault = nullptr;
    // About one step in fifteen. A stop between two writes leaves the store partly changed, and
    // the kept ledger must not treat its unwritten records as stored.
    if (rng() % 15 == 0) {
      fault = db::FaultyKV::FailPrefix(
          "mavl-coins-zebo-" + (rng() % 2 ? "" : "exec-" + kExec + ":") + b,
          NewError("disk full"));
    }
    // Set at every step, so a null hook also removes the fault of the step before.
    faultyKept.set_fault = fault;
    faultyFresh.set_fault = fault;
    // The reference: with no records held from earlier steps, it has to decode what it reads from
    // the store.
    std::unique_ptr<DB> fresh = NewCoinsAccount(Config());
    fresh->SetDB(&faultyFresh);
    // Drawn once, outside run, because run is called for both ledgers and they must perform the
    // same operation.
    const int op = static_cast<int>(rng() % 9);
    const auto run = [&](DB& d) {
      return outcome([&]() -> ReceiptResult {
        switch (op) {
          case 0:
            return d.Transfer(a, b, amount);
          case 1:
            return d.ExecTransfer(a, b, kExec, amount);
          case 2:
            return d.ExecTransferFrozen(a, b, kExec, amount);
          case 3:
            return d.ExecFrozen(a, kExec, amount);
          case 4:
            return d.ExecActive(a, kExec, amount);
          case 5:
            return d.TransferToExec(a, kExec, amount);
          case 6:
            return d.TransferWithdraw(a, kExec, amount);
          case 7:
            return d.Mint(a, amount);
          default:
            return d.Burn(a, amount);
        }
      });
    };
    const std::string want = run(*fresh);
    ASSERT_EQ(run(*kept), want) << "step " << step << " op " << op;
    // Compared even after an error or a stop, so partial writes must match as well.
    ASSERT_EQ(kvKept.Snapshot(), kvFresh.Snapshot()) << "step " << step;
  }
}

TEST(LedgerNoStoreTest, Stops) {
  std::unique_ptr<DB> acc = NewCoinsAccount(Config());
  try {
    acc->LoadAccount("alice");
    ADD_FAILURE() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.message(), "account ledger has no state store");
  }
  db::MemKV kv;
  // SetDB returns the ledger, which allows the chain. The null unbinds the store again, and the
  // next operation must stop as if none had ever been set.
  acc->SetDB(&kv).SetDB(nullptr);
  EXPECT_THROW((void)acc->Transfer("a", "b", 1), Stop);
}

}  // namespace
}  // namespace quarnel::account
