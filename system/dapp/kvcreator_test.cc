/*
 * Runs local steps forward and back against an in-memory store and checks both the store and the
 * returned writes. The driver tests call AddRollbackKV, store the set it returns, then call
 * DelRollbackKV for the same transaction; the middle step matters because the rollback record is
 * returned but not yet in the store. The creator tests use KVCreator directly, with a prefix, a
 * journal, lent and moved lists, and a store that refuses reads or writes. Texts turns writes into
 * key=value strings, so one comparison covers order, values and deletions.
 */
#include "system/dapp/kvcreator.h"

#include <gtest/gtest.h>

#include "common/db/mem_kv.h"
#include "system/dapp/driver.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"
#include "types/executor_test_util.h"
#include "types/tx.h"

namespace quarnel::dapp {
namespace {

using testhex::Unhex;
using types::testutil::StopOf;

// The value is set only when there is one, so KV("k") is the deletion of k.
pb::KeyValue KV(std::string key, std::string value = "") {
  pb::KeyValue kv;
  kv.set_key(std::move(key));
  if (!value.empty()) kv.set_value(std::move(value));
  return kv;
}

// key=value texts, "key=" for a deletion.
std::vector<std::string> Texts(const std::vector<pb::KeyValue>& kvs) {
  std::vector<std::string> out;
  for (const auto& kv : kvs) out.push_back(kv.key() + "=" + kv.value());
  return out;
}

// Plays the caller who persists a returned set. Empty values go through Set too, and the tests
// rely on the store treating them as deletions. A failed ASSERT_TRUE leaves this helper only; the
// calling test runs on.
void Store(db::KV* store, const std::vector<pb::KeyValue>& kvs) {
  for (const auto& kv : kvs) ASSERT_TRUE(store->Set(kv.key(), kv.value()).ok());
}

class Plain : public DriverBase {
 public:
  Plain() { SetChild(this); }
  std::string GetDriverName() const override { return "exchange"; }
};

// A change to the execer or the nonce changes the hash, so kHash, which is part of the record key,
// must then be worked out again.
pb::Transaction ExchangeTx() {
  pb::Transaction tx;
  tx.set_execer("exchange");
  tx.set_nonce(1);
  return tx;
}

// Known answers: the transaction encodes to 0a0865786368616e67653001, whose
// SHA-256 is the hash below (python3 hashlib); the record's value is
// ReceiptLog{ty 13, log LocalDBSet{KV [{key "LODB-exchange-x"}]}} encoded
// by hand.
const std::string kHash =
    Unhex("c86bea75bcf7e8e36efdc7985a5e000f5610f499cfa61e11e35e9e8d00836af9");
// Read by lengths: 08 0d is ty 13, 12 13 a log of 19 bytes, 12 11 one KV of 17 bytes, 0a 0f a key
// of 15 bytes. No value field follows, because the key was absent before the write.
const std::string kRecord =
    Unhex("080d121312110a0f4c4f44422d65786368616e67652d78");

TEST(DriverRollback, KnownRecordAndUndo) {
  ASSERT_EQ(testhex::Hex(codec::Encode(ExchangeTx()).value),
            "0a0865786368616e67653001");
  db::MemKV local;
  Plain d;
  d.SetLocalDB(&local);
  const std::string rollbackKey = "LODB-exchange-rollback-" + kHash;

  auto set =
      d.AddRollbackKV(ExchangeTx(), "exchange", {KV("LODB-exchange-x", "A")});
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(Texts(set)[0], "LODB-exchange-x=A");
  EXPECT_EQ(set[1].key(), rollbackKey);
  EXPECT_EQ(set[1].value(), kRecord);
  // The write is applied, the record only collected.
  EXPECT_EQ(local.Snapshot(),
            (std::map<std::string, std::string>{{"LODB-exchange-x", "A"}}));

  Store(&local, set);
  // The old value is already back in the store when this returns, but the deletion of the record
  // is only in the returned set. That is why the store is empty only after undo is stored below.
  auto [undo, err] = d.DelRollbackKV(ExchangeTx(), "exchange");
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(Texts(undo),
            (std::vector<std::string>{"LODB-exchange-x=", rollbackKey + "="}));
  EXPECT_EQ(local.Get("LODB-exchange-x").err, config::ErrNotFound);
  Store(&local, undo);
  EXPECT_EQ(local.size(), 0u);
}

TEST(DriverRollback, ParallelChainNameIsReduced) {
  db::MemKV local;
  Plain d;
  d.SetLocalDB(&local);
  pb::Transaction tx = ExchangeTx();
  // Only the name inside the record key is reduced to exchange. The hash still covers the
  // transaction with its full execer, so it is taken from tx here and not from kHash.
  tx.set_execer("user.p.test.exchange");
  auto set = d.AddRollbackKV(tx, "user.p.test.exchange", {KV("k", "v")});
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1].key(), "LODB-exchange-rollback-" + types::Hash(tx));
}

TEST(DriverRollback, SameKeyTwiceRestoresTheFirstOldValue) {
  db::MemKV local;
  Plain d;
  d.SetLocalDB(&local);
  // The first write finds K absent and the second finds A, so one key gets two old values: empty,
  // then A. parseRollback gives them in that recorded order.
  auto set =
      d.AddRollbackKV(ExchangeTx(), "exchange", {KV("K", "A"), KV("K", "B")});
  ASSERT_EQ(set.size(), 3u);
  pb::ReceiptLog log;
  ASSERT_TRUE(codec::Decode(set[2].value(), &log).ok());
  auto [old, err] = parseRollback(log);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(Texts(old), (std::vector<std::string>{"K=", "K=A"}));

  Store(&local, set);
  auto [undo, uerr] = d.DelRollbackKV(ExchangeTx(), "exchange");
  ASSERT_TRUE(uerr.ok());
  ASSERT_GE(undo.size(), 2u);
  // The undo runs backwards: K goes from B to A and is then deleted. In recorded order it would be
  // deleted first and end up as A.
  EXPECT_EQ(Texts(undo)[0], "K=A");
  EXPECT_EQ(Texts(undo)[1], "K=");
  EXPECT_EQ(local.Get("K").err, config::ErrNotFound);
}

// The creator adds a record only for a recorded old value, and the record's deletion only after a
// collected write. A step that changed nothing therefore yields an empty set in both directions.
TEST(DriverRollback, NothingToRecord) {
  db::MemKV local;
  Plain d;
  d.SetLocalDB(&local);
  // Deleting absent keys is dropped entirely.
  EXPECT_TRUE(
      d.AddRollbackKV(ExchangeTx(), "exchange", {KV("gone"), KV("gone2")})
          .empty());
  EXPECT_TRUE(d.AddRollbackKV(ExchangeTx(), "exchange", {}).empty());
  auto [undo, err] = d.DelRollbackKV(ExchangeTx(), "exchange");
  EXPECT_TRUE(err.ok());
  EXPECT_TRUE(undo.empty());
  EXPECT_EQ(local.size(), 0u);
}

TEST(DriverRollback, BadStoredRecordWritesNothing) {
  const std::string key = "LODB-exchange-rollback-" + kHash;
  pb::ReceiptLog wrongTy;
  wrongTy.set_ty(12);
  struct Case {
    const char* name;
    std::string stored;
    Error want;  // nil: any decoding error
  } cases[] = {
      {"log type 12", codec::Encode(wrongTy).value, config::ErrInvalidParam},
      {"not a record", "\xff\xff\xff", nullptr},
  };
  for (const auto& c : cases) {
    db::MemKV local;
    // K gives the store a second entry beside the bad record, so the final count of 2 shows that
    // neither was removed.
    ASSERT_TRUE(local.Set("K", "A").ok());
    ASSERT_TRUE(local.Set(key, c.stored).ok());
    Plain d;
    d.SetLocalDB(&local);
    auto [undo, err] = d.DelRollbackKV(ExchangeTx(), "exchange");
    EXPECT_TRUE(undo.empty()) << c.name;
    if (c.want) {
      EXPECT_EQ(err, c.want) << c.name;
    } else {
      EXPECT_TRUE(err) << c.name;
    }
    EXPECT_EQ(local.size(), 2u) << c.name;
  }
}

// Undoing without a store returns an error, while AddRollbackKV in the same state stops the
// program (see WithoutStore).
TEST(DriverRollback, NoLocalStoreIsAnError) {
  Plain d;
  auto [undo, err] = d.DelRollbackKV(ExchangeTx(), "exchange");
  EXPECT_EQ(err, config::ErrNotInited);
  EXPECT_TRUE(undo.empty());
}

TEST(DriverRollback, StoreReadFailureIsReturned) {
  db::MemKV inner;
  db::FaultyKV local(&inner);
  const Error broken = NewError("disk gone");
  // The record key starts with LODB-, so looking up the record fails. The store's own error must
  // come back; taking it for a missing record would report a successful undo that restored
  // nothing.
  local.get_fault = db::FaultyKV::FailPrefix("LODB-", broken);
  Plain d;
  d.SetLocalDB(&local);
  EXPECT_EQ(d.DelRollbackKV(ExchangeTx(), "exchange").err, broken);
}

TEST(KVCreator, PrefixAndCollectOnly) {
  db::MemKV store;
  // No rollback key is given, so automatic rollback is off and the collect-only calls are allowed.
  KVCreator plain(&store, "LODB-exchange-", std::nullopt);
  plain.AddKVOnly("a", "1").AddKVListOnly({KV("b", "2")});
  EXPECT_EQ(
      Texts(plain.KVList()),
      (std::vector<std::string>{"LODB-exchange-a=1", "LODB-exchange-b=2"}));
  EXPECT_EQ(store.size(), 0u);
  // Unlike the two calls above, Add writes at once, so c can be read back. Get puts the prefix in
  // front of the key; GetNoPrefix needs the full one.
  plain.Add("c", "3");
  EXPECT_EQ(plain.Get("c").value, "3");
  EXPECT_EQ(plain.GetNoPrefix("LODB-exchange-c").value, "3");
  // Without automatic rollback there is no record, and no rollback log.
  plain.AddRollbackKV();
  EXPECT_EQ(plain.KVList().size(), 3u);
  EXPECT_TRUE(plain.AddToLogs({}).empty());

  KVCreator rolling(&store, "p-", std::string("rb"));
  // A write that is only collected has no old value recorded, so both collect-only calls stop once
  // a rollback key is given.
  EXPECT_EQ(StopOf([&] { rolling.AddKVOnly("a", "1"); }),
            "autorollback open, AddKVOnly not allow");
  EXPECT_EQ(StopOf([&] { rolling.AddKVListOnly({KV("a", "1")}); }),
            "autorollback open, AddKVListOnly not allow");
  // p-x was absent, but its empty old value still counts as recorded, so a log of ty 13 follows
  // the one passed in.
  rolling.Add("x", "1");
  auto logs = rolling.AddToLogs({pb::ReceiptLog()});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].ty(), 13);
}

TEST(KVCreator, WithoutStore) {
  EXPECT_EQ(StopOf([] { NewKVCreator(nullptr, std::nullopt, std::nullopt); }),
            "KVCreator: no store");
  // A driver whose local store was never set fails its local step cleanly.
  Plain d;
  // The list is empty, so the stop comes from making the creator and not from a write.
  EXPECT_EQ(StopOf([&] { d.AddRollbackKV(ExchangeTx(), "exchange", {}); }),
            "KVCreator: no store");
}

TEST(KVCreator, StoreFailuresStop) {
  db::MemKV inner;
  db::FaultyKV store(&inner);
  // Reads still work at this point, so the old value is found and the stop comes from the write.
  // The write fault is cleared afterwards, which leaves the read as the only source of the second
  // stop.
  store.set_fault = db::FaultyKV::FailPrefix("", NewError("write refused"));
  KVCreator c(&store, std::nullopt, std::string("rb"));
  EXPECT_EQ(StopOf([&] { c.AddNoPrefix("k", "v"); }), "write refused");
  store.set_fault = nullptr;
  store.get_fault = db::FaultyKV::FailPrefix("", NewError("read refused"));
  EXPECT_EQ(StopOf([&] { c.AddNoPrefix("k", "v"); }), "read refused");
}

// Lists collected in several calls: the journal keeps {key, old value} of
// every applied write in order, and the moved-out list is the collected one.
TEST(KVCreator, JournalAndTakenListAcrossCalls) {
  db::MemKV store;
  ASSERT_TRUE(store.Set("b", "old-b").ok());
  // Declared before the creator, which keeps only a pointer to it.
  Journal journal;
  KVCreator c(&store, std::nullopt, std::string("rb"));
  c.SetJournal(&journal);
  c.AddListNoPrefix({KV("a", "1"), KV("b", "2")});
  c.AddListNoPrefix({KV("gone")});  // absent key deleted: nothing recorded
  c.AddNoPrefix("a", "3");
  c.AddListNoPrefix({KV("b"), KV("c", "4")});
  EXPECT_EQ(
      journal,
      (Journal{{"a", ""}, {"b", "old-b"}, {"a", "1"}, {"b", "2"}, {"c", ""}}));
  c.AddRollbackKV();
  const std::vector<std::string> collected = Texts(c.KVList());
  // Five writes changed something (a=1, b=2, a=3, b deleted, c=4) and the record is the sixth
  // entry.
  EXPECT_EQ(collected.size(), 6u);
  EXPECT_EQ(Texts(c.TakeKVList()), collected);
  EXPECT_TRUE(c.KVList().empty());
  // The record, once stored, gives the same old values, last first.
  auto rec = collected.back();
  EXPECT_EQ(rec.substr(0, 3), "rb=");
  // The record was only collected, so it is stored by hand, with the three characters of "rb=" cut
  // off.
  ASSERT_TRUE(store.Set("rb", rec.substr(3)).ok());
  auto [old, err] = c.GetRollbackKVList();
  ASSERT_TRUE(err.ok());
  // Written in this order, the entries leave b=old-b and nothing under a or c, which is the state
  // before the first call.
  EXPECT_EQ(Texts(old),
            (std::vector<std::string>{"c=", "b=2", "a=1", "b=old-b", "a="}));
}

// A list handed over and the same list lent give the same writes, old
// values and journal; the handed-over list is left empty, the lent one
// untouched.
TEST(KVCreator, TakenListMatchesLentList) {
  const std::vector<pb::KeyValue> list = {KV("a", "1"), KV("gone"),
                                          KV("b", "2"), KV("b")};
  // Each run has its own store, journal and copy of the list, so the two differ only in the
  // overload called.
  auto run = [&](bool take) {
    db::MemKV store;
    EXPECT_TRUE(store.Set("b", "old-b").ok());
    Journal journal;
    KVCreator c(&store, std::nullopt, std::string("rb"));
    c.SetJournal(&journal);
    std::vector<pb::KeyValue> mine = list;
    if (take) {
      c.AddListNoPrefix(std::move(mine));
      EXPECT_TRUE(mine.empty());
    } else {
      c.AddListNoPrefix(mine);
      EXPECT_EQ(Texts(mine), Texts(list));
    }
    // The absent key gone leaves no entry. b appears twice, since its deletion replaces the 2
    // written just before.
    EXPECT_EQ(journal, (Journal{{"a", ""}, {"b", "old-b"}, {"b", "2"}}));
    c.AddRollbackKV();
    return Texts(c.TakeKVList());
  };
  const std::vector<std::string> taken = run(true);
  EXPECT_EQ(taken, run(false));
  // The record: ReceiptLog{ty 13, log LocalDBSet{KV [{a}, {b, old-b}, {b,
  // 2}]}}, encoded by hand.
  const std::string record =
      Unhex("080d121912030a0161120a0a016212056f6c642d6212060a0162120132");
  // The log length 0x19 is 25 bytes: 5 for a, 12 for b with old-b and 8 for b with 2.
  EXPECT_EQ(taken,
            (std::vector<std::string>{"a=1", "b=2", "b=", "rb=" + record}));
}

}  // namespace
}  // namespace quarnel::dapp
