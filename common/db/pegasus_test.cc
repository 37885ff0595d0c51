#include "common/db/pegasus.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/db/pegasus_mem.h"
#include "testing/hex.h"
#include "types/config/config_test_util.h"

namespace quarnel::db {
namespace {

using std::string_literals::operator""s;
using namespace std::chrono_literals;
using config::testutil::StopMessage;
using Op = MemPegasusCluster::Op;

// Records with their items as text, for checks on pairs.
class Records {
 public:
  // The items in ctx alternate between key and value, as they were passed to the logger.
  struct Rec {
    int lvl;
    std::string msg;
    std::vector<std::string> ctx;
    // The text of the item after `key`, or "<none>".
    std::string Get(std::string_view key) const {
      // Steps over whole pairs, so a value equal to the key is not mistaken for one, and a last
      // key without a value is ignored. The first match wins.
      for (size_t i = 0; i + 1 < ctx.size(); i += 2) {
        if (ctx[i] == key) return ctx[i + 1];
      }
      return "<none>";
    }
  };
  // The handler captures this object, so the saved one must be put back before it is destroyed,
  // which the destructor does. Objects nested in scope unwind in the right order.
  Records() : saved_(log::Root().GetHandler()) {
    log::Root().SetHandler(log::FuncHandler([this](log::Record* r) {
      Rec rec{int(r->Lvl), r->Msg, {}};
      for (const log::Value& v : r->Ctx) rec.ctx.push_back(log::DefaultText(v));
      // Records can arrive from other threads, such as the counter tasks of the stores, while a
      // test reads the list. The items are turned into text before the lock is taken.
      std::lock_guard<std::mutex> lock(mu_);
      recs_.push_back(std::move(rec));
      return Error();
    }));
  }
  ~Records() { log::Root().SetHandler(saved_); }
  std::vector<Rec> With(std::string_view msg) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Rec> out;
    for (const Rec& r : recs_) {
      if (r.msg == msg) out.push_back(r);
    }
    return out;
  }
  std::vector<Rec> All() const {
    std::lock_guard<std::mutex> lock(mu_);
    return recs_;
  }

 private:
  log::HandlerPtr saved_;
  mutable std::mutex mu_;
  std::vector<Rec> recs_;
};

// A snapshot of the shared counters, to compare before and after.
struct Counts {
  // Calls and entries are counted apart: one batch Write with five sets and one delete raises wc
  // by 1 and wn by 6.
  int64_t rc, rn, wc, wn;
  static Counts Now() {
    SsdbBench& b = pdbBench();
    return {b.readCount, b.readNum, b.writeCount, b.writeNum};
  }
  Counts operator-(const Counts& o) const {
    return {rc - o.rc, rn - o.rn, wc - o.wc, wn - o.wn};
  }
  bool operator==(const Counts&) const = default;
};
// GoogleTest finds this through argument-dependent lookup and prints it when a comparison of two
// snapshots fails.
void PrintTo(const Counts& c, std::ostream* os) {
  *os << "reads " << c.rc << "/" << c.rn << " writes " << c.wc << "/" << c.wn;
}

// 24 bytes: the hash key of the long keys below.
const std::string kHash = "mavl-coins-bty-exec-1Abc";

// The zero padding makes byte order equal number order, which the walks rely on: without it 10
// would sort before 9. LongKey(7) is kHash followed by 00000007, 32 bytes in all.
std::string LongKey(int i) { return kHash + fmt::format("{:08d}", i); }

class PegasusTest : public ::testing::Test {
 protected:
  // Also called by hand inside a test to start again with an empty cluster. The call record is
  // cleared last, so opening the table does not show up in later counts.
  void SetUp() override {
    cluster_ = MemPegasusCluster::New();
    cluster_->CreateTable("state");
    auto [db, err] =
        OpenPegasusDB("state", "m1:34601,m2:34602", cluster_->Factory());
    ASSERT_FALSE(err) << err.message();
    db_ = std::move(db);
    cluster_->ClearCalls();
  }
  // n long keys under kHash, written in one batch.
  void FillLong(int n) {
    // All these keys share their first 24 bytes, so they land under one hash key and a single
    // cursor can list them. Clearing the calls afterwards keeps the fill out of the test's counts.
    auto b = db_->NewBatch(false);
    for (int i = 0; i < n; ++i) b->Set(LongKey(i), fmt::format("v{}", i));
    ASSERT_FALSE(b->Write());
    cluster_->ClearCalls();
  }
  std::shared_ptr<MemPegasusCluster> cluster_;
  std::unique_ptr<PegasusDB> db_;
};

TEST(PegasusKeysTest, HashKeysAndNodeList) {
  EXPECT_EQ(HashKeyLen, 24u);
  EXPECT_EQ(IteratorPageSize, 10240);
  struct KeyCase {
    std::string key, hash;
  };
  // A key of up to 24 bytes is its own hash key; a longer one is cut, so the 30-byte key keeps a
  // to x.
  const KeyCase keys[] = {
      {"", ""},
      {"0123456789", "0123456789"},
      {std::string(24, 'k'), std::string(24, 'k')},
      {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
  };
  for (const KeyCase& c : keys) EXPECT_EQ(getHashKey(c.key), c.hash) << c.key;

  struct NodeCase {
    const char* dir;
    std::vector<std::string> want;
  };
  // The list is split at commas and nothing else: blanks stay, empty parts are kept, and even an
  // empty string gives one empty node.
  const NodeCase nodes[] = {
      {"", {""}},
      {"a:1", {"a:1"}},
      {"a:1,b:2", {"a:1", "b:2"}},
      {" a:1 ,,b", {" a:1 ", "", "b"}},
      {",", {"", ""}},
  };
  for (const NodeCase& c : nodes) {
    EXPECT_EQ(parsePegasusNodes(c.dir), c.want) << c.dir;
  }
}

TEST_F(PegasusTest, KeyMappingAndPointOperations) {
  EXPECT_EQ(cluster_->Configs().back().MetaServers,
            (std::vector<std::string>{"m1:34601", "m2:34602"}));
  const std::string k30 = "abcdefghijklmnopqrstuvwxyz0123";
  ASSERT_FALSE(db_->Set(k30, "thirty"));
  ASSERT_FALSE(db_->SetSync("short-key0", "ten"));
  // The sort key is the full key, not the rest after the hash key. A short key is therefore stored
  // under itself twice.
  EXPECT_EQ(cluster_->Lookup("state", "abcdefghijklmnopqrstuvwx", k30),
            "thirty");
  EXPECT_EQ(cluster_->Lookup("state", "short-key0", "short-key0"), "ten");

  Counts before = Counts::Now();
  EXPECT_TRUE(db_->Get("absent").err == config::ErrNotFound);
  // A read that finds nothing leaves the counters alone; only the successful one below adds 1/1.
  EXPECT_EQ(Counts::Now() - before, (Counts{0, 0, 0, 0}));
  EXPECT_EQ(db_->Get(k30).value, "thirty");
  EXPECT_EQ(Counts::Now() - before, (Counts{1, 1, 0, 0}));

  ASSERT_FALSE(db_->Delete(k30));
  ASSERT_FALSE(db_->DeleteSync("never-there"));
  // Both deletions count as writes, including the one of a key that was not there.
  EXPECT_EQ(Counts::Now() - before, (Counts{1, 1, 2, 2}));
  EXPECT_TRUE(db_->Get(k30).err == ErrNotFoundInDb);

  // The empty key has an empty hash key, which the client refuses.
  EXPECT_TRUE(db_->Set("", "v") == ErrPegasusEmptyHashKey);
  EXPECT_TRUE(db_->Get("").err == ErrPegasusEmptyHashKey);

  EXPECT_TRUE(db_->Stats().empty());
  db_->Print();
  EXPECT_EQ(StopMessage([&] { (void)db_->BeginTx(); }), "BeginTx not impl");
  EXPECT_EQ(StopMessage([&] { db_->Begin(); }), "Begin not impl");

  db_->Close();
  EXPECT_EQ(cluster_->Count(Op::kTableClose), 1);
  EXPECT_EQ(cluster_->Count(Op::kClientClose), 1);
  // The store answers with its own closed error here, not with the cluster's
  // ErrPegasusTableClosed.
  EXPECT_TRUE(db_->Get("short-key0").err == ErrPegasusClosed);
  EXPECT_TRUE(db_->Set("x", "y") == ErrPegasusClosed);
  // Even a closed store hands out a cursor object; the reason is read from its Error.
  EXPECT_TRUE(db_->Iterator(kHash, std::nullopt, false)->Error() ==
              ErrPegasusClosed);
  db_->Close();  // once only
  EXPECT_EQ(cluster_->Count(Op::kTableClose), 1);
}

TEST_F(PegasusTest, EveryClientFailureReachesTheCaller) {
  const Error boom = NewError("ERR_TIMEOUT");
  FillLong(3);
  struct Case {
    Op op;
    const char* logged;  // the error record, or null
    std::function<Error(PegasusDB&)> call;
  };
  // Each case names the operation to fail, the message expected in the log and a store call that
  // leads to that operation.
  const Case cases[] = {
      {Op::kGet, nullptr, [](PegasusDB& d) { return d.Get(LongKey(0)).err; }},
      {Op::kSet, "Set", [](PegasusDB& d) { return d.Set(LongKey(0), "x"); }},
      {Op::kDel, "Delete", [](PegasusDB& d) { return d.Delete(LongKey(0)); }},
      {Op::kMultiGetRange, "create iterator error!",
       [](PegasusDB& d) {
         auto it = d.Iterator(kHash, std::nullopt, false);
         // The single planned failure is spent when the cursor is made, since that already reads
         // the first page. Rewind must still refuse and leave the error in place.
         EXPECT_FALSE(it->Rewind());
         return it->Error();
       }},
      {Op::kMultiSet, "Write (multi_set)",
       [](PegasusDB& d) {
         auto b = d.NewBatch(true);
         b->Set(LongKey(9), "x");
         return b->Write();
       }},
      {Op::kMultiDel, "Write (multi_del)",
       [](PegasusDB& d) {
         auto b = d.NewBatch(true);
         b->Delete(LongKey(0));
         return b->Write();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.op));
    // Fails one call only, so the plan is used up before the next case.
    cluster_->Fail(c.op, boom);
    Records recs;
    EXPECT_TRUE(c.call(*db_) == boom);
    if (c.logged) {
      auto r = recs.With(c.logged);
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].lvl, log::LvlError);
      EXPECT_EQ(r[0].Get("module"), "db.pegasus");
      // The module pair alone makes two items; the error text is checked only in records that
      // carry more.
      if (r[0].ctx.size() > 2) {
        EXPECT_EQ(r[0].Get("error"), "ERR_TIMEOUT");
      }
    } else {
      // A failed Get goes to the caller without a log record of any kind.
      EXPECT_TRUE(recs.All().empty());
    }
  }
  // Nothing was written by the failed calls.
  EXPECT_EQ(db_->Get(LongKey(0)).value, "v0");
  EXPECT_TRUE(db_->Get(LongKey(9)).err == ErrNotFoundInDb);

  // A failed Set counts nothing; a failed Delete counts one write.
  Counts before = Counts::Now();
  cluster_->Fail(Op::kSet, boom);
  EXPECT_TRUE(db_->Set("k", "v") == boom);
  cluster_->Fail(Op::kDel, boom);
  EXPECT_TRUE(db_->Delete("k") == boom);
  EXPECT_EQ(Counts::Now() - before, (Counts{0, 0, 1, 1}));

  // Failures while closing are logged with their pair names.
  cluster_->Fail(Op::kTableClose, boom);
  cluster_->Fail(Op::kClientClose, boom);
  Records recs;
  db_->Close();
  auto r = recs.With("Close");
  // Both records share one message and differ in their pair name. The client is closed even though
  // closing the table failed before it.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Get("db table error"), "ERR_TIMEOUT");
  EXPECT_EQ(r[1].Get("client error"), "ERR_TIMEOUT");
}

TEST_F(PegasusTest, PagesAreWalkedWithoutLossOrRepeat) {
  struct Case {
    int n;
    int reads;  // range reads for one forward walk
  };
  // 10239: one page; 10240: a full page and an empty one; 20485: two full
  // pages and a short one.
  const Case cases[] = {{10239, 1}, {10240, 2}, {20485, 3}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // A fresh cluster for each case, or the 20485 keys of the third would still be there for the
    // empty one.
    SetUp();
    FillLong(c.n);
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(reverse);
      cluster_->ClearCalls();
      auto it = db_->Iterator(kHash, std::nullopt, reverse);
      // Taken after the cursor is made, so the difference covers the walk alone.
      Counts before = Counts::Now();
      int seen = 0;
      bool ordered = true;
      // A new cursor stands before its first entry, so the first Next lands on that entry and no
      // Rewind is needed.
      for (bool ok = it->Next(); ok; ok = it->Next()) {
        ASSERT_TRUE(it->Valid());
        // Going backwards over 10239 keys, the first expected number is 10238 and the last 0.
        int want = reverse ? c.n - 1 - seen : seen;
        // Gathered in one flag, so a wrong order gives one failure instead of thousands.
        if (it->Key() != LongKey(want)) ordered = false;
        ++seen;
      }
      EXPECT_TRUE(ordered);
      EXPECT_EQ(seen, c.n);
      EXPECT_FALSE(it->Valid());
      EXPECT_FALSE(it->Next());
      EXPECT_FALSE(it->Error());
      // Checked before the Rewind below, which may read from the cluster again.
      EXPECT_EQ(cluster_->Count(Op::kMultiGetRange), c.reads);
      // One Valid per entry counts one read per entry.
      EXPECT_EQ((Counts::Now() - before).rn, c.n);
      EXPECT_EQ(it->Rewind(), c.n > 0);
      if (c.n > 0) {
        EXPECT_EQ(it->Key(), LongKey(reverse ? c.n - 1 : 0));
      }
    }
  }
}

TEST_F(PegasusTest, StartIsInclusiveAndValidChecksTheRange) {
  FillLong(5);
  auto it = db_->Iterator(LongKey(1), LongKey(3), false);
  std::vector<std::string> keys;
  // Uses both Next and Valid, as callers do, so an entry passes only if the cursor moved to it and
  // the range check accepts it.
  for (bool ok = it->Next(); ok && it->Valid(); ok = it->Next()) {
    keys.emplace_back(it->Key());
  }
  // The end is exclusive at the cluster.
  EXPECT_EQ(keys, (std::vector<std::string>{LongKey(1), LongKey(2)}));
  // Valid before the first move counts nothing.
  auto fresh = db_->Iterator(LongKey(0), std::nullopt, false);
  Counts before = Counts::Now();
  EXPECT_FALSE(fresh->Valid());
  EXPECT_EQ(fresh->Key(), "");
  Records recs;
  // Key gives an empty answer quietly before the first move, while Value also logs an error.
  EXPECT_EQ(fresh->Value(), "");
  EXPECT_EQ(recs.With("get iterator value error: index out of bounds").size(),
            1u);
  EXPECT_EQ(Counts::Now() - before, (Counts{0, 0, 0, 0}));
  ASSERT_TRUE(fresh->Next());
  EXPECT_EQ(fresh->Key(), LongKey(0));
  EXPECT_EQ(fresh->Value(), "v0");
  EXPECT_EQ(fresh->ValueCopy(), "v0");
  fresh->Close();
  EXPECT_FALSE(fresh->Valid());
}

TEST_F(PegasusTest, RangesBeyondOneHashKeyReportAnError) {
  FillLong(3);
  ASSERT_FALSE(db_->Set("short", "s"));
  const std::string after = *bytesPrefix(kHash);
  struct Case {
    const char* what;
    std::optional<std::string> start, end;
    bool err;
  };
  const Case cases[] = {
      {"absent start", std::nullopt, std::nullopt, true},
      {"empty start", "", std::nullopt, true},
      {"short prefix", "short", std::nullopt, true},
      {"short start, later end", "short", "shorz", true},
      {"no end", kHash, std::string(EmptyValue), true},
      {"end past the hash key", kHash, after + "x", true},
      // Not listed at the cluster, so nothing of the range lies outside.
      {"end at the hash key's bound", kHash, after, false},
      {"prefix scan of the hash key", kHash, std::nullopt, false},
      {"longer prefix", LongKey(1), std::nullopt, false},
      {"end inside", kHash, LongKey(2), false},
      {"empty range", LongKey(2), LongKey(1), false},
      {"short start, end before it", "short", "sh", false},
      // A short key is a hash key holding only itself; the range up to its
      // successor (the key and one zero byte) holds it alone.
      {"short start, end its successor", "short", "short\x00"s, false},
      {"short start, end past its successor", "short", "short\x00\x00"s, true},
      {"short start, end after its successor", "short", "short\x01", true},
      {"short start, end one byte up", "short", "shortx", true},
      {"23-byte start, end its successor", kHash.substr(0, 23),
       kHash.substr(0, 23) + "\x00"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records recs;
    auto view = [](const std::optional<std::string>& b) -> Bytes {
      return b ? Bytes(*b) : std::nullopt;
    };
    auto it = db_->Iterator(view(c.start), view(c.end), false);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->Error() == ErrPegasusRange, c.err);
    EXPECT_EQ(recs.With("create iterator error!").size(), c.err ? 1u : 0u);
    if (c.err) {
      EXPECT_FALSE(it->Rewind());
      EXPECT_FALSE(it->Next());
      EXPECT_FALSE(it->Seek(""));
      EXPECT_FALSE(it->Valid());
    }
  }
  auto rev = db_->Iterator(LongKey(0), LongKey(2), true);
  EXPECT_FALSE(rev->Error());
  ASSERT_TRUE(rev->Next());
  EXPECT_EQ(rev->Key(), LongKey(1));
  ASSERT_TRUE(rev->Next());
  EXPECT_EQ(rev->Key(), LongKey(0));
  EXPECT_FALSE(rev->Next());
}

// Only the key "b" lies in [b, b "\x00"): the cursor lists it in both
// directions, and none of its neighbours.
TEST_F(PegasusTest, ShortStartUpToItsSuccessorListsTheKey) {
  for (const std::string& k : {"a"s, "b"s, "b\x00"s, "b\x01"s, "ba"s, "c"s}) {
    ASSERT_FALSE(db_->Set(k, "v" + k));
  }
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    Records recs;
    auto it = db_->Iterator("b", "b\x00"s, reverse);
    EXPECT_FALSE(it->Error());
    EXPECT_TRUE(recs.With("create iterator error!").empty());
    ASSERT_TRUE(it->Rewind());
    EXPECT_TRUE(it->Valid());
    EXPECT_EQ(it->Key(), "b");
    EXPECT_EQ(it->Value(), "vb");
    EXPECT_FALSE(it->Next());
    EXPECT_FALSE(it->Valid());
    ASSERT_TRUE(it->Rewind());
    EXPECT_TRUE(it->Seek("b"));
    EXPECT_EQ(it->Key(), "b");
  }
}

// A Seek that finds nothing leaves the cursor past the end: Next does not go
// back to the first entry of the page.
TEST_F(PegasusTest, FailedSeekLeavesTheCursorPastTheEnd) {
  FillLong(5);
  struct Case {
    bool reverse;
    std::string target;
  };
  const Case cases[] = {
      {false, LongKey(9)},
      {false, LongKey(4) + "x"},
      {true, kHash},
      {true, LongKey(0).substr(0, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testhex::Hex(c.target) + (c.reverse ? " reverse" : ""));
    auto it = db_->Iterator(kHash, std::nullopt, c.reverse);
    ASSERT_FALSE(it->Error());
    EXPECT_FALSE(it->Seek(c.target));
    EXPECT_FALSE(it->Valid());
    EXPECT_FALSE(it->Next());
    EXPECT_FALSE(it->Valid());
    EXPECT_EQ(it->Key(), "");
    // From inside the walk as well.
    ASSERT_TRUE(it->Rewind());
    ASSERT_TRUE(it->Next());
    EXPECT_FALSE(it->Seek(c.target));
    EXPECT_FALSE(it->Next());
    EXPECT_FALSE(it->Valid());
    // Rewind still finds the first entry.
    ASSERT_TRUE(it->Rewind());
    EXPECT_EQ(it->Key(), LongKey(c.reverse ? 4 : 0));
  }
}

// A start whose upper bound is EmptyValue (its last byte 'F' lowered to 'E',
// then 0xFF) has no end: the range reaches past its hash key, so the cursor
// reports that rather than listing only the part inside it.
TEST_F(PegasusTest, StartBoundedByTheMarkerHasNoEnd) {
  const std::string below = "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE\xff";
  const std::string ev(EmptyValue);
  for (const std::string& k : {below, below + "a", ev, ev + "x", "G"s}) {
    ASSERT_FALSE(db_->Set(k, "v"));
  }
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    Records recs;
    auto it = db_->Iterator(below, std::nullopt, reverse);
    EXPECT_TRUE(it->Error() == ErrPegasusRange);
    EXPECT_FALSE(it->Rewind());
    EXPECT_EQ(recs.With("create iterator error!").size(), 1u);
  }
  // Bounded inside the hash key, the same start lists up to the end.
  auto it = db_->Iterator(below, ev + "y", false);
  std::vector<std::string> got;
  for (bool ok = it->Rewind(); ok; ok = it->Next()) got.emplace_back(it->Key());
  EXPECT_EQ(got, (std::vector<std::string>{below, below + "a", ev, ev + "x"}));
}

TEST_F(PegasusTest, RewindOnAnEmptyPageAndAfterLaterPages) {
  auto empty = db_->Iterator(kHash, std::nullopt, false);
  EXPECT_FALSE(empty->Error());
  EXPECT_FALSE(empty->Rewind());
  EXPECT_FALSE(empty->Valid());
  EXPECT_EQ(empty->Key(), "");

  FillLong(IteratorPageSize + 10);
  auto it = db_->Iterator(kHash, std::nullopt, false);
  // With 10250 keys, page one holds 0 to 10239 and page two the last ten, so Seek has to load the
  // second page to reach 10243.
  ASSERT_TRUE(it->Seek(LongKey(IteratorPageSize + 3)));  // on page two
  EXPECT_EQ(it->Key(), LongKey(IteratorPageSize + 3));
  cluster_->ClearCalls();
  ASSERT_TRUE(it->Rewind());
  EXPECT_EQ(it->Key(), LongKey(0));
  // Going back from page two costs exactly one read, that of page one.
  EXPECT_EQ(cluster_->Count(Op::kMultiGetRange), 1);
  // A failed re-read keeps the cursor where it was.
  ASSERT_TRUE(it->Seek(LongKey(IteratorPageSize + 5)));
  cluster_->Fail(Op::kMultiGetRange, NewError("ERR_BUSY"));
  EXPECT_FALSE(it->Rewind());
  EXPECT_EQ(it->Key(), LongKey(IteratorPageSize + 5));
  // The position survives, but the failure is still reported, so a false Rewind can be told from
  // an empty range.
  EXPECT_FALSE(it->Error().ok());

  // Seek in reverse lands at or before the key; beyond every key it reads
  // the remaining pages and ends invalid.
  auto rev = db_->Iterator(kHash, std::nullopt, true);
  // This key sorts between numbers 5 and 6. In descending order page one holds 10249 down to 10,
  // so the match lies on page two.
  ASSERT_TRUE(rev->Seek(LongKey(5) + "x"));
  EXPECT_EQ(rev->Key(), LongKey(5));
  auto fwd = db_->Iterator(kHash, std::nullopt, false);
  // One number past the last stored key, 10249.
  EXPECT_FALSE(fwd->Seek(LongKey(IteratorPageSize + 10)));
  EXPECT_FALSE(fwd->Valid());
}

// A cluster that returns entries already shown again (the page before once
// more, or a page that begins inside it): the walk never goes back and
// never shows a key twice, in either direction; a page of nothing new ends
// it.
TEST_F(PegasusTest, PagesThatGoBackAreCutToNewKeys) {
  const int n = 2 * IteratorPageSize + 4520;
  FillLong(n);
  struct Case {
    const char* what;
    int64_t back;
    int shown;
  };
  const Case cases[] = {
      {"same page again", IteratorPageSize, IteratorPageSize},
      {"overlapping pages", 100, n},
      {"half a page back", 5000, n},
  };
  for (const Case& c : cases) {
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reverse ? " reverse" : ""));
      cluster_->SetRangeBack(c.back);
      auto it = db_->Iterator(kHash, std::nullopt, reverse);
      std::vector<std::string> got;
      // Bounded, so that a walk that loops ends.
      for (bool ok = it->Rewind(); ok && got.size() <= size_t(2 * n);
           ok = it->Next()) {
        ASSERT_TRUE(it->Valid());
        got.emplace_back(it->Key());
      }
      cluster_->SetRangeBack(0);
      EXPECT_FALSE(it->Valid());
      EXPECT_FALSE(it->Error());
      ASSERT_EQ(got.size(), size_t(c.shown));
      for (int i = 0; i < c.shown; ++i) {
        ASSERT_EQ(got[size_t(i)], LongKey(reverse ? n - 1 - i : i)) << i;
      }
    }
  }
}

TEST_F(PegasusTest, FailedLaterPageEndsTheWalkWithAnError) {
  FillLong(IteratorPageSize + 1);
  auto it = db_->Iterator(kHash, std::nullopt, false);
  // Planned after the cursor is made, because making it reads page one; the failure therefore hits
  // the read of page two.
  cluster_->Fail(Op::kMultiGetRange, NewError("ERR_TIMEOUT"));
  Records recs;
  int seen = 0;
  while (it->Next()) ++seen;
  // The entries of page one are still delivered, and only Error tells this end from a complete
  // walk.
  EXPECT_EQ(seen, IteratorPageSize);
  EXPECT_FALSE(it->Valid());
  ASSERT_TRUE(it->Error());
  EXPECT_EQ(it->Error().message(), "ERR_TIMEOUT");
  auto r = recs.With("get iterator next page error");
  ASSERT_EQ(r.size(), 1u);
  // The next page continues from the last key already read, number 10239, and that is the begin
  // value logged.
  EXPECT_EQ(r[0].Get("begin"), LongKey(IteratorPageSize - 1));
  EXPECT_EQ(r[0].Get("reverse"), "false");
}

TEST_F(PegasusTest, BatchGroupsWritesByHashKey) {
  const std::string other(24, 'o');
  auto b = db_->NewBatch(false);
  b->Set(kHash + "1", "a");
  b->Set(kHash + "2", "b");
  b->Set(kHash, "c");  // the hash key itself belongs to its group
  b->Set(other + "x", "d");
  b->Set("short", "e");
  b->Set("gone", "v");
  b->Delete("gone");  // only the delete remains
  // Counts the sets that remain: the three under kHash, the one under other and "short". The
  // deletion of "gone" took its set out.
  EXPECT_EQ(b->ValueLen(), 5);
  // Adds key and value bytes of each call, so kHash + "1" with "a" gives 25 + 1. Deleting "gone"
  // adds its 4 key bytes and does not take back the 5 of the earlier set, for a total of 118.
  EXPECT_EQ(b->ValueSize(), 26 + 26 + 25 + 26 + 6 + 5 + 4);  // both of gone
  Counts before = Counts::Now();
  ASSERT_FALSE(b->Write());
  // One Write is one write call, with five sets and one deletion as its entries.
  EXPECT_EQ(Counts::Now() - before, (Counts{0, 0, 1, 6}));
  std::vector<std::string> sets;
  for (const auto& c : cluster_->Calls()) {
    if (c.op == Op::kMultiSet) sets.push_back(fmt::format("{}:{}", c.key, c.n));
  }
  // One multi-set goes out for each hash key, carrying all its sort keys; "gone" is not among
  // them.
  EXPECT_EQ(sets,
            (std::vector<std::string>{kHash + ":3", other + ":1", "short:1"}));
  EXPECT_EQ(cluster_->Count(Op::kMultiDel), 1);
  EXPECT_EQ(db_->Get(kHash).value, "c");
  EXPECT_EQ(db_->Get(other + "x").value, "d");

  // A batch of deletions only sends no multi-set; a second Write sends the
  // same again.
  cluster_->ClearCalls();
  b->Reset();
  EXPECT_EQ(b->ValueSize(), 0);
  b->Delete(kHash + "1");
  b->Delete(kHash + "2");
  ASSERT_FALSE(b->Write());
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(cluster_->Count(Op::kMultiSet), 0);
  // Two Writes without a Reset between them send one call each, since both deletions share a hash
  // key and Write does not empty the batch.
  EXPECT_EQ(cluster_->Count(Op::kMultiDel), 2);
  EXPECT_TRUE(db_->Get(kHash + "1").err == ErrNotFoundInDb);

  // A failing group stops the Write; the groups before it stay written.
  cluster_->ClearCalls();
  auto c = db_->NewBatch(false);
  c->Set(kHash + "9", "first");
  c->Set(other + "9", "second");
  // One skip and one failure: the multi-set of the first group passes and that of the second
  // fails. A batch is thus not atomic across hash keys.
  cluster_->Fail(Op::kMultiSet, NewError("ERR_BUSY"), 1, 1);
  Error err = c->Write();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "ERR_BUSY");
  EXPECT_EQ(db_->Get(kHash + "9").value, "first");
  EXPECT_TRUE(db_->Get(other + "9").err == ErrNotFoundInDb);
}

TEST(PegasusOpenTest, NoClientUnknownTableAndTheRegistry) {
  // Nothing wired in: the creator fails as for a cluster that cannot be
  // reached.
  auto creator = backends().find("pegasus");
  ASSERT_NE(creator, backends().end());
  {
    Records recs;
    auto [db, err] = creator->second("state", "m1:1,m2:2", 0);
    EXPECT_EQ(db, nullptr);
    // Callers get one general error whatever went wrong; the actual cause is found only in the log
    // record.
    EXPECT_TRUE(err == config::ErrDataBaseDamage);
    auto r = recs.With("connect to pegasus error!");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Get("pegasus"), "{MetaServers:[m1:1 m2:2]}");
    EXPECT_EQ(r[0].Get("error"), ErrPegasusNoClient.message());
  }

  auto cluster = MemPegasusCluster::New();
  cluster->CreateTable("state");
  {
    // An unknown table; the client is closed again, and a failure to close
    // it is logged.
    cluster->Fail(Op::kClientClose, NewError("ERR_NETWORK"));
    Records recs;
    auto [db, err] = OpenPegasusDB("nope", "m:1", cluster->Factory());
    EXPECT_EQ(db, nullptr);
    EXPECT_TRUE(err == config::ErrDataBaseDamage);
    EXPECT_EQ(recs.With("connect to pegasus error!")[0].Get("error"),
              ErrPegasusNoTable.message());
    auto closed = recs.With("database.client");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].Get("close err"), "ERR_NETWORK");
    // The client is closed once; a failed close is logged and not tried again.
    EXPECT_EQ(cluster->Count(Op::kClientClose), 1);
  }
  {
    cluster->Fail(Op::kOpenTable, NewError("ERR_TIMEOUT"));
    auto [db, err] = OpenPegasusDB("state", "m:1", cluster->Factory());
    EXPECT_TRUE(err == config::ErrDataBaseDamage);
  }

  // Wired in, the creator opens the table.
  SetPegasusClientFactory(cluster->Factory());
  auto [db, err] = creator->second("state", "m:1", 0);
  // The factory is shared by the process, so it is unset before the assertion below can leave the
  // test early. The opened store keeps working without it.
  SetPegasusClientFactory(nullptr);
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(db->Set("k", "v"));
  EXPECT_EQ(cluster->Lookup("state", "k", "k"), "v");
}

// Two stores log the shared counters, each every period, also after Close.
// Exits 0 when the lines are as they should be.
void CounterTaskChild() {
  auto cluster = MemPegasusCluster::New();
  cluster->CreateTable("t");
  Records recs;
  auto a = OpenPegasusDB("t", "m:1", cluster->Factory(), 50ms);
  auto b = OpenPegasusDB("t", "m:1", cluster->Factory(), 50ms);
  (void)a.value->Set("k", "v");
  a.value->Close();  // the task goes on after Close
  // Long enough for three periods of 50 ms and short of the fourth at 200, so about six lines from
  // two stores. The limits of 4 and 8 leave room for uneven scheduling.
  std::this_thread::sleep_for(175ms);
  int lines = 0, bad = 0;
  // The counters last change with the Set above, well before the first period ends, so each logged
  // line should equal this text.
  const std::string want = pdbBench().String();
  for (const auto& r : recs.All()) {
    // True for messages that do not begin with this prefix; other records, such as those from
    // opening or closing, are not judged.
    if (r.msg.rfind("SSDBBenchmark[", 0) != 0) continue;
    ++lines;
    if (r.lvl != log::LvlInfo || r.ctx.size() != 2 ||
        r.Get("module") != "db.pegasus" || r.msg != want) {
      ++bad;
    }
  }
  // Two stores, about three periods each.
  std::_Exit(lines >= 4 && lines <= 8 && bad == 0 ? 0 : 1);
}

// Runs in a child process, since the tasks it starts never stop and would
// log into the other tests.
TEST(PegasusCounterTaskDeathTest, EachStoreLogsTheSharedCountersEveryPeriod) {
  // In this style the child runs the test binary anew instead of continuing from a bare fork,
  // which matters when other threads may already exist. The child's exit code is the whole
  // verdict.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CounterTaskChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarnel::db
