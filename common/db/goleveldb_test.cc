/*
 * Runs GoLevelDB and GoMemDB through one set of expectations for keys, cursors, batches and
 * logging, then tests the disk store's options, paths, reopening, repair and transactions. Each
 * StoreTest case runs once per entry of kBackends: SetUp opens a store in that test's own
 * temporary directory, Fill writes keys with values derived from them, and Walk turns a cursor
 * into a key list to compare. GoLevelDBTest cases open stores through OpenLevel or NewGoLevelDB,
 * and end a store before damaging or reopening its files. An open transaction holds the writer
 * lock, so the order of writes, BeginTx, Commit and join matters.
 */
#include "common/db/goleveldb.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/db/memdb.h"
#include "testing/hex.h"
#include "testing/tempdir.h"
#include "types/config/config_test_util.h"

namespace quarnel::db {
namespace {

using std::string_literals::operator""s;
using config::testutil::LogCapture;
namespace fs = std::filesystem;

// The shared temporary directory, with its making checked.
struct TempDir : testdir::TempDir {
  // The ASSERT macros need a function returning void, so a constructor has to use EXPECT: a
  // failure is recorded and the test carries on with an empty path.
  TempDir() { EXPECT_FALSE(path().empty()); }
};

// Opens with budget 0, the default of 64 MiB. A failure is recorded here without stopping the
// test, so callers that go on to use the store check the pointer for null first.
std::unique_ptr<GoLevelDB> OpenLevel(const std::string& dir,
                                     const std::string& name = "state") {
  auto [store, err] = NewGoLevelDB(name, dir, 0);
  EXPECT_FALSE(err) << err.message();
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied, so
  // the move must be spelled out.
  return std::move(store);
}

// Every key, in the cursor's order.
std::vector<std::string> Walk(Iterator& it) {
  std::vector<std::string> keys;
  // Rewind goes to the first entry in the cursor's own direction, the last key for a reverse
  // cursor. Key() is a view that a later move may invalidate, so each key is copied into the list
  // before Next.
  for (bool ok = it.Rewind(); ok; ok = it.Next()) keys.emplace_back(it.Key());
  return keys;
}

// ---- both backends --------------------------------------------------------

struct Backend {
  const char* name;
  std::function<std::unique_ptr<DB>(const std::string& dir)> open;
};

// Found by googletest through the namespace of Backend; without it a failing case would show the
// parameter as raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { db_ = GetParam().open(dir_.path()); }
  // Stores "v" + key under each key, so "ab" holds "vab". A failed ASSERT leaves only this helper;
  // the calling test continues.
  void Fill(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) ASSERT_FALSE(db_->Set(k, "v" + k));
  }
  // Members are destroyed in reverse order, so db_ is gone before dir_ ends. Swapping the two
  // would end the directory object under a store that is still open.
  TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_P(StoreTest, BytesRoundTripAndSortUnsigned) {
  const std::vector<std::string> sorted = {
      "",      "\x00"s, "\x00\x00"s, "\x01", "a",    "a\x00"s,  "a\x7f",
      "a\x80", "a\xff", "\x7f",      "\x80", "\xff", "\xff\xff"};
  // Written from last to first, so a cursor that merely replayed insertion order would fail the
  // check below. The 0x00 and 0xFF added to each value show that values are not cut at a NUL byte.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    ASSERT_FALSE(db_->Set(*it, *it + "\x00\xff"s));
  }
  // An empty value must stay distinct from a missing key: Get returns "" in both cases, and only
  // the error tells them apart.
  ASSERT_FALSE(db_->Set("empty", ""));
  for (const std::string& k : sorted) {
    auto [v, err] = db_->Get(k);
    ASSERT_FALSE(err) << testhex::Hex(k);
    EXPECT_EQ(v, k + "\x00\xff"s);
  }
  auto [v, err] = db_->Get("empty");
  EXPECT_FALSE(err);
  EXPECT_EQ(v, "");

  auto it = db_->Iterator(std::nullopt, std::nullopt, false);
  std::vector<std::string> want = sorted;
  want.insert(want.begin() + 9, "empty");  // after "a\xff", before "\x7f"
  std::vector<std::string> got = Walk(*it);
  std::vector<std::string> want_sorted = want;
  // Compares bytes as unsigned. Where char is signed, a plain char comparison would make 0x80
  // equal to -128 and sort "\x80" before "a".
  std::sort(want_sorted.begin(), want_sorted.end(),
            [](const std::string& a, const std::string& b) {
              return std::lexicographical_compare(
                  a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                    return static_cast<unsigned char>(x) <
                           static_cast<unsigned char>(y);
                  });
            });
  EXPECT_EQ(got, want_sorted);
}

TEST_P(StoreTest, MissingKeyIsErrNotFoundWithoutLog) {
  LogCapture logs;
  auto [v, err] = db_->Get("missing");
  // Other tests compare the same outcome with ErrNotFoundInDb; a missing key has to match both
  // names.
  EXPECT_TRUE(err == config::ErrNotFound);
  EXPECT_EQ(v, "");
  EXPECT_EQ(logs.Size(), 0u);
}

TEST_P(StoreTest, CursorRanges) {
  Fill({"", "a", "aa", "ab", "abc", "ab\xff", "ac", "b", "\xff", "\xff\xff"});
  // The marker is also stored as an ordinary key, to show that scans return it like any other. It
  // sorts between "" and "a" because 'F' is 0x46 and 'a' is 0x61.
  ASSERT_FALSE(db_->Set(EmptyValue, "marker"));
  const std::string ev(EmptyValue);
  struct Case {
    const char* what;
    Bytes start, end;
    std::vector<std::string> want;  // forward order
  };
  // The end decides the kind of scan. With a start and no end it is a prefix scan, so "ab" stops
  // before "ac"; a prefix of 0xFF bytes has no such successor and runs to the last key. EmptyValue
  // as end means no end, and another end is exclusive. An empty end is a real bound that nothing
  // sorts below, unlike a missing one.
  const Case cases[] = {
      {"prefix ab", "ab", std::nullopt, {"ab", "abc", "ab\xff"}},
      {"no bounds",
       std::nullopt,
       std::nullopt,
       {"", "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJF", "a", "aa", "ab",
        "abc", "ab\xff", "ac", "b", "\xff", "\xff\xff"}},
      {"empty prefix",
       "",
       std::nullopt,
       {"", ev, "a", "aa", "ab", "abc", "ab\xff", "ac", "b", "\xff",
        "\xff\xff"}},
      {"prefix 0xFF has no end", "\xff", std::nullopt, {"\xff", "\xff\xff"}},
      {"EmptyValue end",
       "ab",
       EmptyValue,
       {"ab", "abc", "ab\xff", "ac", "b", "\xff", "\xff\xff"}},
      {"explicit end: the store range stops before it",
       "aa",
       "ac",
       {"aa", "ab", "abc", "ab\xff"}},
      {"no start", std::nullopt, "aa", {"", ev, "a"}},
      {"empty end", std::nullopt, "", {}},
      {"empty range", "b", "a", {}},
  };
  for (const Case& c : cases) {
    auto fwd = db_->Iterator(c.start, c.end, false);
    EXPECT_EQ(Walk(*fwd), c.want) << c.what;
    auto rev = db_->Iterator(c.start, c.end, true);
    EXPECT_TRUE(rev->IsReverse());
    std::vector<std::string> want(c.want.rbegin(), c.want.rend());
    EXPECT_EQ(Walk(*rev), want) << c.what << " (reverse)";
    EXPECT_EQ(rev->Prefix(), std::nullopt);
  }
}

// A start whose upper bound is EmptyValue (its last byte 'F' lowered to 'E',
// then 0xFF) scans with no end: every key from the start on.
const char kBelowMarker[] = "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE\xff";
// The "a" is joined on separately because a hex escape takes every hex digit that follows: "\xffa"
// would be read as one oversized escape.
const std::vector<std::string> kAroundMarker = {
    "A",
    "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE",
    kBelowMarker,
    kBelowMarker + "a"s,
    "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJF",
    "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJFx",
    "G",
    "\xff"};
// Skips "A" and the key without the 0xFF byte, which both sort below the start. It must stay after
// kAroundMarker, since globals in one source file are initialized in order of declaration.
const std::vector<std::string> kFromBelowMarker(kAroundMarker.begin() + 2,
                                                kAroundMarker.end());

TEST_P(StoreTest, StartBoundedByTheMarkerHasNoEnd) {
  Fill(kAroundMarker);
  // As a prefix this start ends in 0xFF, so its upper bound comes from raising the byte before it,
  // 'E' to 'F', which gives exactly EmptyValue. That value as an end means unbounded, so "G" and
  // "\xff" are returned although neither has the prefix.
  auto fwd = db_->Iterator(kBelowMarker, std::nullopt, false);
  EXPECT_EQ(Walk(*fwd), kFromBelowMarker);
  auto rev = db_->Iterator(kBelowMarker, std::nullopt, true);
  EXPECT_EQ(Walk(*rev), std::vector<std::string>(kFromBelowMarker.rbegin(),
                                                 kFromBelowMarker.rend()));
}

TEST_P(StoreTest, CursorMovesAndValues) {
  Fill({"aa", "ab", "abc", "ac", "b"});
  auto it = db_->Iterator("ab", std::nullopt, false);
  // An unpositioned cursor: Next acts as Rewind.
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->Key(), "");
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(it->Key(), "ab");
  EXPECT_EQ(it->Value(), "vab");
  // Value() is a view tied to the cursor's place; the copy has to keep "vab" after the cursor
  // moves on to "abc".
  std::string copy = it->ValueCopy();
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(copy, "vab");
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Next());  // past the end stays there
  EXPECT_FALSE(it->Valid());
  EXPECT_FALSE(it->Error());

  // Seek lands on the first key at or after the target in both directions.
  auto rev = db_->Iterator("a", EmptyValue, true);
  // "ab\x01" lies between "ab" and "abc", so Seek lands on "abc" even though this cursor runs
  // backward; the following Next then steps down to "ab".
  ASSERT_TRUE(rev->Seek("ab\x01"));
  EXPECT_EQ(rev->Key(), "abc");
  ASSERT_TRUE(rev->Next());
  EXPECT_EQ(rev->Key(), "ab");
  ASSERT_TRUE(rev->Seek("0"));  // before the start: at the start
  EXPECT_EQ(rev->Key(), "aa");
  // "b" is the last key, so nothing is at or after "c". The cursor must remember this, or the next
  // call would treat it as unpositioned and rewind.
  EXPECT_FALSE(rev->Seek("c"));
  // A Seek that finds nothing stays past the end.
  EXPECT_FALSE(rev->Next());
  EXPECT_FALSE(rev->Valid());

  // A reverse prefix scan starts at the last key of the prefix; "ac", the
  // prefix's upper bound, is not visited.
  auto pre = db_->Iterator("ab", std::nullopt, true);
  ASSERT_TRUE(pre->Rewind());
  EXPECT_EQ(pre->Key(), "abc");
  pre->Close();
  // A closed cursor answers false instead of touching the store cursor it has released.
  EXPECT_FALSE(pre->Rewind());
  EXPECT_FALSE(pre->Valid());
}

TEST_P(StoreTest, BatchCountsResetAndRewrite) {
  ASSERT_FALSE(db_->Set("abc", "x"));
  auto b = db_->NewBatch(false);
  b->Set("k1", "val");
  b->Delete("abc");
  // 8 is the bytes of both records: 2 + 3 for "k1" and "val", and 3 for the deleted key "abc".
  // ValueLen is a separate count, neither these 8 bytes nor the 2 records.
  EXPECT_EQ(b->ValueSize(), 8);
  EXPECT_EQ(b->ValueLen(), 4);
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(db_->Get("k1").value, "val");
  // The batch keeps its writes: a second Write applies them again.
  ASSERT_FALSE(db_->Set("k1", "other"));
  ASSERT_FALSE(db_->Set("abc", "x"));
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(db_->Get("k1").value, "val");
  b->Reset();
  EXPECT_EQ(b->ValueSize(), 0);
  EXPECT_EQ(b->ValueLen(), 0);
  ASSERT_FALSE(db_->Set("k1", "kept"));
  // Had Reset cleared only the counters, the old record would be applied here and "kept" would
  // turn back into "val".
  ASSERT_FALSE(b->Write());  // empty
  EXPECT_EQ(db_->Get("k1").value, "kept");
  // Writes apply in order: the last one for a key wins.
  b->Set("k2", "1");
  b->Delete("k2");
  b->Set("k3", "1");
  b->Set("k3", "2");
  ASSERT_FALSE(b->Write());
  EXPECT_TRUE(db_->Get("k2").err == ErrNotFoundInDb);
  EXPECT_EQ(db_->Get("k3").value, "2");
}

TEST_P(StoreTest, PrintLogsOnlyAtDebugLevel) {
  Fill({"secret-a", "secret-b"});
  // Made after Fill, so that only what Print logs is counted. The count below is a lower bound,
  // one line per entry, as a backend may log statistics too.
  LogCapture logs;
  db_->Print();
  EXPECT_GE(logs.Count(log::LvlDebug, "Print"), 2);
  EXPECT_EQ(logs.Count(log::LvlInfo, "Print"), 0);
}

// The name also becomes the suffix of the test name, so it may hold only letters, digits and
// underscores. The memdb entry ignores the directory.
const Backend kBackends[] = {
    {"leveldb",
     [](const std::string& dir) -> std::unique_ptr<DB> {
       return OpenLevel(dir);
     }},
    {"memdb",
     [](const std::string&) -> std::unique_ptr<DB> {
       return std::make_unique<GoMemDB>();
     }},
};
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return info.param.name; });

// ---- on-disk backend ------------------------------------------------------

TEST(GoLevelDBTest, OptionsFromBudget) {
  struct Case {
    int64_t cache;
    int files;
    size_t block_mib, buffer_mib;
  };
  // In MiB, the block cache gets half the budget and the write buffer a quarter, rounded down: 128
  // gives 64 and 32, 7 gives 3 and 1. Small and negative budgets stop at 2 and 1, with at least 16
  // open files; 0 gives the same result as 64.
  const Case cases[] = {
      {0, 64, 32, 16},        {1, 16, 2, 1},  {2, 16, 2, 1},
      {3, 16, 2, 1},          {5, 16, 2, 1},  {128, 128, 64, 32},
      {1024, 1024, 512, 256}, {-1, 16, 2, 1}, {-100, 16, 2, 1},
      {7, 16, 3, 1},
  };
  for (const Case& c : cases) {
    LevelDBOptions o = LevelDBOptionsFor(c.cache);
    EXPECT_EQ(o.open_files, c.files) << c.cache;
    EXPECT_EQ(o.block_cache, c.block_mib * 1048576) << c.cache;
    EXPECT_EQ(o.write_buffer, c.buffer_mib * 1048576) << c.cache;
    EXPECT_EQ(o.bloom_bits, 10);
  }
  // A budget past every limit saturates rather than wrapping.
  LevelDBOptions big = LevelDBOptionsFor(INT64_MAX);
  // Plain narrowing of INT64_MAX to int would give -1 on common platforms, and multiplying by
  // 1048576 would wrap, so both limits are checked.
  EXPECT_EQ(big.open_files, INT_MAX);
  EXPECT_GE(big.block_cache, big.write_buffer);
  EXPECT_GT(big.write_buffer, size_t(1) << 40);
}

TEST(GoLevelDBTest, PathNaming) {
  struct Case {
    const char* name;
    const char* dir;
    const char* want;
  };
  // The suffix is added before cleaning, so an empty name still gives ".db". Cleaning works on the
  // text: "data/x/.." becomes "data" although the test never creates those directories.
  const Case cases[] = {
      {"state", "data/", "data/state.db"},
      {"state", "", "state.db"},
      {"state", "data", "data/state.db"},
      {"state", "data//x/./", "data/x/state.db"},
      {"state", "data/x/..", "data/state.db"},
      {"state", "/", "/state.db"},
      {"state", ".", "state.db"},
      {"", "d", "d/.db"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelDBPath(c.name, c.dir), c.want) << c.name << " " << c.dir;
  }
}

TEST(GoLevelDBTest, DataSurvivesReopen) {
  TempDir dir;
  std::string sub = dir.path() + "/a/b";  // parents are made
  {
    auto db = OpenLevel(sub);
    ASSERT_NE(db, nullptr);
    ASSERT_FALSE(db->Set("k", "v"));
    ASSERT_FALSE(db->SetSync("k\x00"s, "\xff"));
    ASSERT_FALSE(db->Delete("nothing"));  // absent: no failure here
    ASSERT_FALSE(db->DeleteSync("nothing"));
    const std::set<std::string> names = {
        "leveldb.stats",       "leveldb.sstables",     "leveldb.blockpool",
        "leveldb.cachedblock", "leveldb.openedtables", "leveldb.alivesnaps",
        "leveldb.aliveiters"};
    auto stats = db->Stats();
    // Only this property is required; the others may be absent, but no name outside the set may
    // appear.
    EXPECT_TRUE(stats.contains("leveldb.stats"));
    for (const auto& [name, text] : stats) EXPECT_TRUE(names.contains(name));
    ASSERT_FALSE(db->CompactRange(std::nullopt, std::nullopt));
    db->Close();
    EXPECT_TRUE(db->Get("k").err == ErrLevelClosed);
    EXPECT_TRUE(db->Set("k", "v") == ErrLevelClosed);
    // Iterator still returns a cursor object after Close, one that never finds an entry, so
    // callers need no null check.
    EXPECT_FALSE(db->Iterator(std::nullopt, std::nullopt, false)->Rewind());
  }
  EXPECT_TRUE(fs::is_directory(sub + "/state.db"));
  // LevelDB locks its directory while a store is open, so this second open depends on the Close
  // above.
  auto db = OpenLevel(sub);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->Get("k").value, "v");
  EXPECT_EQ(db->Get("k\x00"s).value, "\xff");
}

TEST(GoLevelDBTest, CorruptedStoreIsRepaired) {
  TempDir dir;
  {
    auto db = OpenLevel(dir.path());
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 100; ++i) {
      ASSERT_FALSE(db->Set("key" + std::to_string(i), std::to_string(i)));
    }
  }
  // A CURRENT file that names no manifest properly is corruption.
  std::ofstream(dir.path() + "/state.db/CURRENT", std::ios::trunc) << "junk";
  // LevelDB expects CURRENT to end in a newline, so "junk" is reported as corruption and leads to
  // the repair path. The temporary stream has already been closed, and its text written, at the
  // end of its own statement.
  auto [db, err] = NewGoLevelDB("state", dir.path(), 0);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(db->Get("key42").value, "42");
}

TEST(GoLevelDBTest, UnusableDirectoriesGiveErrors) {
  TempDir dir;
  // A file where the parent directory should be.
  std::ofstream(dir.path() + "/file") << "x";
  auto [db1, err1] = NewGoLevelDB("state", dir.path() + "/file", 0);
  EXPECT_EQ(db1, nullptr);
  ASSERT_TRUE(err1);
  EXPECT_NE(err1.message().find("mkdir"), std::string::npos) << err1.message();

  // A store whose manifest is gone cannot be read, not even after repair
  // gives up on it; the error says so instead of crashing.
  {
    auto db = OpenLevel(dir.path());
    ASSERT_NE(db, nullptr);
    ASSERT_FALSE(db->Set("k", "v"));
  }
  std::ofstream(dir.path() + "/state.db/CURRENT", std::ios::trunc)
      << "MANIFEST-999999\n";
  auto [db2, err2] = NewGoLevelDB("state", dir.path(), 0);
  // This CURRENT is well formed but names a manifest that does not exist. Either outcome is
  // accepted: an error with a null store, or a recovered store that still holds the key.
  if (err2) {
    EXPECT_EQ(db2, nullptr);
    EXPECT_FALSE(err2.message().empty());
  } else {
    ASSERT_NE(db2, nullptr);  // recovered: the data must still be there
    EXPECT_EQ(db2->Get("k").value, "v");
  }

  // Root ignores permission bits, so the case would prove nothing there. Read and execute without
  // write lets the directory be entered but not a store be created in it.
  if (geteuid() != 0) {
    TempDir locked;
    fs::permissions(locked.path(),
                    fs::perms::owner_read | fs::perms::owner_exec);
    auto [db3, err3] = NewGoLevelDB("state", locked.path(), 0);
    EXPECT_EQ(db3, nullptr);
    EXPECT_TRUE(err3);
  }
}

TEST(GoLevelDBTest, TransactionCursorOfAStartBoundedByTheMarker) {
  TempDir dir;
  auto db = OpenLevel(dir.path());
  // Half the keys stored, half written in the transaction.
  for (size_t i = 0; i < kAroundMarker.size(); i += 2) {
    ASSERT_FALSE(db->Set(kAroundMarker[i], "v"));
  }
  auto [tx, err] = db->BeginTx();
  ASSERT_FALSE(err);
  for (size_t i = 1; i < kAroundMarker.size(); i += 2) {
    ASSERT_FALSE(tx->Set(kAroundMarker[i], "v"));
  }
  auto fwd = tx->Iterator(kBelowMarker, std::nullopt, false);
  EXPECT_EQ(Walk(*fwd), kFromBelowMarker);
  auto rev = tx->Iterator(kBelowMarker, std::nullopt, true);
  EXPECT_EQ(Walk(*rev), std::vector<std::string>(kFromBelowMarker.rbegin(),
                                                 kFromBelowMarker.rend()));
  tx->Rollback();
}

TEST(GoLevelDBTest, TransactionView) {
  TempDir dir;
  auto db = OpenLevel(dir.path());
  ASSERT_FALSE(db->Set("a", "1"));
  ASSERT_FALSE(db->Set("c", "3"));
  auto [tx, err] = db->BeginTx();
  ASSERT_FALSE(err);
  ASSERT_FALSE(tx->Set("b", "2"));
  ASSERT_FALSE(tx->Set("a", "one"));
  // The view sees its own writes; the store does not yet.
  EXPECT_EQ(tx->Get("a").value, "one");
  EXPECT_EQ(tx->Get("b").value, "2");
  EXPECT_TRUE(tx->Get("x").err == ErrNotFoundInDb);
  EXPECT_EQ(db->Get("a").value, "1");
  EXPECT_TRUE(db->Get("b").err == ErrNotFoundInDb);
  auto it = tx->Iterator("", EmptyValue, false);
  // "a" exists in both the store and the overlay, but appears once, with the overlay's value.
  EXPECT_EQ(Walk(*it), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(it->Rewind());
  EXPECT_EQ(it->Value(), "one");
  auto rev = tx->Iterator("a", std::nullopt, true);
  EXPECT_EQ(Walk(*rev), (std::vector<std::string>{"a"}));
  EXPECT_EQ(config::testutil::StopMessage([&tx = tx] { tx->Begin(); }),
            "Begin not impl");

  // Another thread's write waits for the transaction to end and its read
  // does not see the transaction's writes.
  std::atomic<bool> wrote{false};
  // Needs no lock: the other thread writes it, and this one reads it only after join. The flag
  // above is atomic because it is read while that thread still runs.
  std::string seen;
  std::thread other([&] {
    seen = db->Get("b").err == ErrNotFoundInDb ? "absent" : "present";
    ASSERT_FALSE(db->Set("d", "4"));
    wrote = true;
  });
  // Gives the other thread time to finish its read and reach the Set that blocks.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(wrote);
  // Commit must come before join: the other thread waits for the writer lock, so joining first
  // would hang.
  ASSERT_FALSE(tx->Commit());
  other.join();
  EXPECT_EQ(seen, "absent");
  EXPECT_TRUE(wrote);
  EXPECT_EQ(db->Get("a").value, "one");
  EXPECT_EQ(db->Get("b").value, "2");
  EXPECT_EQ(db->Get("d").value, "4");
  EXPECT_FALSE(tx->Commit().ok());  // ended
  EXPECT_FALSE(tx->Set("e", "5").ok());

  // Rollback discards, and the store takes writes again.
  auto [tx2, err2] = db->BeginTx();
  ASSERT_FALSE(err2);
  ASSERT_FALSE(tx2->Set("a", "rolled"));
  tx2->Rollback();
  EXPECT_EQ(db->Get("a").value, "one");
  // Would block forever on this thread if Rollback had kept the writer lock.
  ASSERT_FALSE(db->Set("f", "6"));
  // Dropping an open transaction rolls it back.
  {
    auto [tx3, err3] = db->BeginTx();
    ASSERT_FALSE(err3);
    ASSERT_FALSE(tx3->Set("a", "dropped"));
  }
  EXPECT_EQ(db->Get("a").value, "one");
}

}  // namespace
}  // namespace quarnel::db
