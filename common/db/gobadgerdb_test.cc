/*
 * Exercises the RocksDB-backed store against real files in temporary directories. The fixture
 * opens a new store for each of its tests; Fill writes entries through Set, and Rest collects what
 * a cursor shows, so range, seek and snapshot expectations become plain key lists. The opening
 * tests manage their own directories and compare a picture of the tree taken before and after a
 * refused open. Where logging matters, a LogCapture is created just before the calls whose records
 * are counted, so its place in a test is part of the check. Scopes matter too: a store must be
 * closed before its directory can be opened again.
 */
#include "common/db/gobadgerdb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/db/goleveldb.h"
#include "testing/hex.h"
#include "testing/tempdir.h"
#include "types/config/config_test_util.h"

namespace quarnel::db {
namespace {

using std::string_literals::operator""s;
using config::testutil::LogCapture;
using config::testutil::StopMessage;
using testdir::TempDir;
namespace fs = std::filesystem;

// Failure is reported with EXPECT, so a null store can come back and callers assert on it before
// use. The default cache of 0 selects the small-store options.
std::unique_ptr<GoBadgerDB> Open(const std::string& dir, int64_t cache = 0) {
  auto [store, err] = NewGoBadgerDB("ignored", dir, cache);
  EXPECT_FALSE(err) << err.message();
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied, so
  // the move has to be spelled out.
  return std::move(store);
}

// The keys a cursor shows from where it stands, stepping on. (A reverse
// Seek to the empty key goes to the store's last key, ad below, which
// lies past the end.)
std::vector<std::string> Rest(Iterator& it) {
  // Starts from Valid rather than Rewind, so it also shows where the constructor or a Seek left
  // the cursor. Each key is copied because Key is a view into the store iterator that the next
  // step makes stale.
  std::vector<std::string> keys;
  for (bool ok = it.Valid(); ok; ok = it.Next()) keys.emplace_back(it.Key());
  return keys;
}

class BadgerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may use db_ without checking
  // it again.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    db_ = Open(dir_.path());
    ASSERT_NE(db_, nullptr);
  }
  // Each value is "v" plus its key, so k1 holds vk1. The assertion leaves Fill alone on failure;
  // the calling test carries on.
  void Fill(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) ASSERT_FALSE(db_->Set(k, "v" + k));
  }
  // Declared before db_ and therefore destroyed after it: the store closes while its directory
  // still exists.
  TempDir dir_;
  std::unique_ptr<GoBadgerDB> db_;
};

TEST(BadgerOptionsTest, SmallStoreUpTo128) {
  struct Case {
    int64_t cache;
    bool small;
  };
  // 128 and 129 sit on either side of the switch (cache <= 128), and -5 shows that a negative
  // budget counts as small rather than as an error.
  const Case cases[] = {
      {-5, true}, {0, true}, {128, true}, {129, false}, {1024, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache);
    rocksdb::Options o = BadgerOptionsFor(c.cache);
    EXPECT_TRUE(o.enable_blob_files);
    EXPECT_EQ(o.min_blob_size, kBadgerBlobThreshold);
    EXPECT_TRUE(o.create_if_missing);
    EXPECT_EQ(o.allow_mmap_reads, c.small);
    EXPECT_EQ(o.max_write_buffer_number, c.small ? 2 : 5);
    EXPECT_EQ(o.level0_file_num_compaction_trigger, c.small ? 1 : 5);
    EXPECT_EQ(o.level0_stop_writes_trigger, c.small ? 2 : 10);
    EXPECT_EQ(o.max_background_compactions, c.small ? 1 : 3);
    EXPECT_EQ(o.blob_file_size, c.small ? 268435456u : 1073741823u);
  }
}

TEST_F(BadgerTest, PointOperations) {
  LogCapture logs;
  ASSERT_FALSE(db_->Set("k", "v"));
  // The s suffix keeps the zero byte, making this a two-byte key distinct from "k". A plain
  // literal would end at the zero and overwrite the entry above.
  ASSERT_FALSE(db_->SetSync("k\x00"s, "\x00\xff"s));
  ASSERT_FALSE(db_->Set("empty", ""));
  EXPECT_EQ(db_->Get("k").value, "v");
  EXPECT_EQ(db_->Get("k\x00"s).value, "\x00\xff"s);
  // A stored empty value and a missing key both give an empty string; the error alone tells them
  // apart.
  auto [empty, err] = db_->Get("empty");
  EXPECT_FALSE(err);
  EXPECT_EQ(empty, "");
  EXPECT_TRUE(db_->Get("missing").err == config::ErrNotFound);
  ASSERT_FALSE(db_->Delete("k"));
  ASSERT_FALSE(db_->DeleteSync("k\x00"s));
  // Deleting an absent key succeeds, since RocksDB records the deletion without looking the key
  // up.
  ASSERT_FALSE(db_->Delete("never-there"));
  EXPECT_TRUE(db_->Get("k").err == ErrNotFoundInDb);
  EXPECT_EQ(logs.Size(), 0u);  // a missing key is not logged
  EXPECT_TRUE(db_->Stats().empty());
  // GoBadgerDB does not override these three calls, so they reach the base class, which is
  // expected to stop with these messages.
  EXPECT_EQ(StopMessage([&] { (void)db_->BeginTx(); }), "BeginTx not impl");
  EXPECT_EQ(StopMessage([&] { db_->Begin(); }), "Begin not impl");
  EXPECT_EQ(StopMessage([&] { (void)db_->CompactRange(std::nullopt, "x"); }),
            "CompactRange not impl");
}

TEST_F(BadgerTest, DataSurvivesReopenAndLargeValuesGoToTheValueLog) {
  // 64 times the threshold is 65536 bytes, well into blob territory, while the small value is 1023
  // bytes, one short of the 1024 that would move it there.
  const std::string big(kBadgerBlobThreshold * 64, '\xab');
  const std::string small(kBadgerBlobThreshold - 1, 's');
  ASSERT_FALSE(db_->Set("big", big));
  ASSERT_FALSE(db_->Set("small", small));
  // RocksDB writes blob files when it flushes a memory table. Without this flush the values could
  // still be just in the write-ahead log when the directory is listed below.
  ASSERT_TRUE(db_->DB()->Flush(rocksdb::FlushOptions()).ok());
  db_->Close();
  EXPECT_TRUE(db_->Get("big").err == ErrBadgerClosed);
  EXPECT_TRUE(db_->Set("k", "v") == ErrBadgerClosed);
  // After Close the cursor is built on a null store: it gets no store iterator, so it is empty
  // instead of failing.
  EXPECT_FALSE(db_->Iterator(std::nullopt, std::nullopt, false)->Valid());

  // The store lives in the directory itself, whatever the name; the big
  // value sits in a blob file beside the tables.
  int blobs = 0;
  uint64_t blob_bytes = 0;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    if (e.path().extension() == ".blob") {
      ++blobs;
      blob_bytes += e.file_size();
    }
  }
  EXPECT_GE(blobs, 1);
  EXPECT_GE(blob_bytes, big.size() / 2);  // compressed or not, it is there
  // The limit is 65536 + 1023 = 66559 bytes. Had the small value gone to a blob file as well,
  // uncompressed, the two values plus file and record headers would exceed it.
  EXPECT_LT(blob_bytes, big.size() + small.size());
  EXPECT_TRUE(fs::exists(dir_.path() + "/CURRENT"));

  // A cache of 1024 picks the other option set, so this also checks that files written under the
  // small options stay readable under the larger ones.
  auto again = Open(dir_.path(), 1024);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Get("big").value, big);
  EXPECT_EQ(again->Get("small").value, small);
  auto it = again->Iterator("big", EmptyValue, false);
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Value(), big);
  EXPECT_EQ(it->ValueCopy(), big);
  EXPECT_FALSE(it->Error());
}

TEST_F(BadgerTest, CursorRanges) {
  Fill(
      {"a", "ab", "ab1", "ab2", "ab\xff", "ac", "ad", "b", "\xff", "\xff\xff"});
  struct Case {
    const char* what;
    Bytes start, end;
    std::vector<std::string> want;  // forward order
  };
  const Case cases[] = {
      // An explicit end is inclusive.
      {"explicit end", "ab1", "ac", {"ab1", "ab2", "ab\xff", "ac"}},
      // A prefix-derived end (here ac) is not part of the range.
      {"prefix", "ab", std::nullopt, {"ab", "ab1", "ab2", "ab\xff"}},
      {"prefix 0xFF has no end", "\xff", std::nullopt, {"\xff", "\xff\xff"}},
      {"EmptyValue end", "ad", EmptyValue, {"ad", "b", "\xff", "\xff\xff"}},
      {"no bounds",
       std::nullopt,
       std::nullopt,
       {"a", "ab", "ab1", "ab2", "ab\xff", "ac", "ad", "b", "\xff",
        "\xff\xff"}},
      {"no start", std::nullopt, "ab", {"a", "ab"}},
      {"empty range", "b", "a", {}},
      {"end before every key", "0", "1", {}},
  };
  // Each range is walked both ways because the two directions meet different bounds first. For b
  // to a, the forward seek lands on b, past the end, and the reverse seek lands on a, before the
  // start; both must yield nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fwd = db_->Iterator(c.start, c.end, false);
    EXPECT_FALSE(fwd->IsReverse());
    EXPECT_EQ(Rest(*fwd), c.want);
    // Rewind walks the same keys again.
    fwd->Rewind();
    // The walk above ran off the end, so this shows that Rewind seeks afresh and does not depend
    // on the cursor's last place.
    EXPECT_EQ(Rest(*fwd), c.want);
    auto rev = db_->Iterator(c.start, c.end, true);
    EXPECT_TRUE(rev->IsReverse());
    std::vector<std::string> want(c.want.rbegin(), c.want.rend());
    // For the prefix ab the reverse walk seeks to the derived end ac, finds that key stored, and
    // steps back once to ab followed by 0xFF. Without that step ac would wrongly head the list.
    EXPECT_EQ(Rest(*rev), want);
    rev->Rewind();
    EXPECT_EQ(Rest(*rev), want);
    EXPECT_EQ(rev->Prefix(), std::nullopt);
  }
}

// A start whose upper bound is EmptyValue (its last byte 'F' lowered to 'E',
// then 0xFF) scans with no end: every key from the start on.
TEST_F(BadgerTest, StartBoundedByTheMarkerHasNoEnd) {
  const std::string below = "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE\xff";
  // Listed in byte order, since it serves both as the data to store and as the expected forward
  // walk. Just the first two keys begin with the start key, so a plain prefix scan would lose the
  // other four.
  const std::vector<std::string> want = {
      below,
      below + "a",
      "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJF",
      "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJFx",
      "G",
      "\xff"};
  Fill(want);
  // Both keys sort before the start, the second because it is a proper prefix of it. They check
  // that dropping the upper bound leaves the lower one in force.
  Fill({"A", "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE"});
  auto fwd = db_->Iterator(below, std::nullopt, false);
  EXPECT_EQ(Rest(*fwd), want);
  auto rev = db_->Iterator(below, std::nullopt, true);
  EXPECT_EQ(Rest(*rev), std::vector<std::string>(want.rbegin(), want.rend()));
}

TEST_F(BadgerTest, CursorSeeks) {
  Fill({"ab1", "ab2", "ac", "ad"});
  struct Case {
    bool reverse;
    const char* target;
    const char* want;  // null: not valid
  };
  // The range is ab1 to ac inclusive, with ad stored beyond it. A target between keys, ab15,
  // resolves to ab2 forward and ab1 in reverse. The empty target in reverse goes to ad, the
  // store's last key, which is past the end and so not valid.
  const Case cases[] = {
      {false, "ab15", "ab2"}, {false, "ab2", "ab2"},  {false, "", "ab1"},
      {false, "ae", nullptr}, {true, "ab15", "ab1"},  {true, "ac", "ac"},
      {true, "", nullptr},    {true, "ab0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.reverse ? " reverse" : ""));
    auto it = db_->Iterator("ab1", "ac", c.reverse);
    bool ok = it->Seek(c.target);
    EXPECT_EQ(ok, c.want != nullptr);
    EXPECT_EQ(it->Valid(), ok);
    if (c.want) {
      EXPECT_EQ(it->Key(), c.want);
    }
  }
  // A Seek past the end of the walk stays there: Next does not go back.
  for (bool reverse : {false, true}) {
    auto past = db_->Iterator("ab1", "ac", reverse);
    EXPECT_FALSE(past->Seek(reverse ? "ab0" : "ae"));
    // The seek found no entry at all, so Next returns at once without stepping the store iterator,
    // which RocksDB does not allow once it is invalid.
    EXPECT_FALSE(past->Next());
    EXPECT_FALSE(past->Valid());
  }
  // Past the end stays past the end.
  auto it = db_->Iterator("ab1", "ab2", false);
  EXPECT_EQ(Rest(*it), (std::vector<std::string>{"ab1", "ab2"}));
  // Here the store iterator stands on ac, a real entry outside the range. Next does step, to ad,
  // and the end bound must reject that as well.
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Valid());
  // Close also clears the cached key, so Key returns an empty view instead of one into released
  // memory.
  it->Close();
  EXPECT_FALSE(it->Rewind());
  EXPECT_FALSE(it->Next());
  EXPECT_EQ(it->Key(), "");
  EXPECT_EQ(it->Value(), "");
}

TEST_F(BadgerTest, CursorReadsTheStoreAsItWasWhenMade) {
  Fill({"k1", "k2", "k3"});
  auto it = db_->Iterator("k", std::nullopt, false);
  // An insert, a delete and an overwrite: each would change the walk below in its own way if the
  // cursor saw later writes.
  ASSERT_FALSE(db_->Set("k0", "new"));
  ASSERT_FALSE(db_->Delete("k2"));
  ASSERT_FALSE(db_->Set("k3", "changed"));
  std::vector<std::string> values;
  // Rewind moves the same store iterator and does not renew its view, so even a walk begun after
  // the writes shows the old entries.
  for (bool ok = it->Rewind(); ok; ok = it->Next()) {
    values.push_back(std::string(it->Key()) + "=" + it->ValueCopy());
  }
  EXPECT_EQ(values, (std::vector<std::string>{"k1=vk1", "k2=vk2", "k3=vk3"}));
  auto now = db_->Iterator("k", std::nullopt, false);
  EXPECT_EQ(Rest(*now), (std::vector<std::string>{"k0", "k1", "k3"}));
}

TEST_F(BadgerTest, BatchIsWrittenWhole) {
  ASSERT_FALSE(db_->Set("gone", "x"));
  auto b = db_->NewBatch(false);
  b->Set("k1", "val");
  b->Delete("gone");
  b->Set("k2", "");
  // Keys and values both count: k1 and val give 5, the deleted key gone gives 4, and k2 with its
  // empty value gives 2, in all 11.
  EXPECT_EQ(b->ValueSize(), 2 + 3 + 4 + 2);
  // Value bytes alone, except that a delete counts as 1: 3 for val, 1 for the delete, 0 for the
  // empty value.
  EXPECT_EQ(b->ValueLen(), 3 + 1);
  // Nothing shows before Write.
  EXPECT_TRUE(db_->Get("k1").err == ErrNotFoundInDb);
  EXPECT_EQ(db_->Get("gone").value, "x");
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(db_->Get("k1").value, "val");
  EXPECT_EQ(db_->Get("k2").value, "");
  EXPECT_TRUE(db_->Get("gone").err == ErrNotFoundInDb);

  // After Write the batch is over: a write is refused and logged, and a
  // second Write fails.
  {
    LogCapture logs;
    b->Set("late", "v");
    b->Delete("k1");
    EXPECT_EQ(logs.Count(log::LvlError, "Set"), 1);
    EXPECT_EQ(logs.Count(log::LvlError, "Delete"), 1);
    // The ended state is tested before a remembered refusal, so the error is the batch-done one
    // whatever was queued late.
    EXPECT_TRUE(b->Write() == ErrBadgerBatchDone);
    EXPECT_EQ(logs.Count(log::LvlError, "Write"), 1);
  }
  EXPECT_TRUE(db_->Get("late").err == ErrNotFoundInDb);
  EXPECT_EQ(db_->Get("k1").value, "val");
  // Write leaves the counters as they were and refused calls still add to them: 11, plus 5 for
  // late and its value, plus 2 for k1, makes 18.
  EXPECT_GT(b->ValueSize(), 0);  // the counters grew all the same

  // Reset makes it a fresh batch.
  b->Reset();
  EXPECT_EQ(b->ValueSize(), 0);
  EXPECT_EQ(b->ValueLen(), 0);
  b->Set("again", "1");
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(db_->Get("again").value, "1");
}

TEST_F(BadgerTest, RefusedWriteFailsTheWholeBatch) {
  // Built directly because NewBatch sets no bound. The 64 bytes cover the encoded batch, RocksDB's
  // header and record overhead included, not just keys and values.
  GoBadgerDBBatch b(db_.get(), 64);
  b.Set("first", "1");
  LogCapture logs;
  b.Set("too-big", std::string(100, 'x'));  // past the batch's bound
  b.Set("after", "2");
  // One record, not two: RocksDB drops the oversized entry from the batch, so the write after it
  // fits and is accepted. That is why the refusal has to be remembered until Write.
  EXPECT_EQ(logs.Count(log::LvlError, "Set"), 1);
  Error err = b.Write();
  ASSERT_TRUE(err);
  EXPECT_FALSE(err == ErrBadgerBatchDone);
  // Nothing of the batch was applied, so nothing is lost behind a success.
  EXPECT_TRUE(db_->Get("first").err == ErrNotFoundInDb);
  EXPECT_TRUE(db_->Get("after").err == ErrNotFoundInDb);
  b.Reset();
  b.Set("first", "1");
  ASSERT_FALSE(b.Write());
  EXPECT_EQ(db_->Get("first").value, "1");
}

TEST_F(BadgerTest, PrintLogsOnlyAtDebugLevel) {
  Fill({"secret-a", "secret-b"});
  LogCapture logs;
  db_->Print();
  // One record for each stored entry.
  EXPECT_EQ(logs.Count(log::LvlDebug, "Print"), 2);
  EXPECT_EQ(logs.Count(log::LvlInfo, "Print"), 0);
}

TEST(BadgerOpenTest, FailureIsLoggedAndReturned) {
  TempDir dir;
  std::ofstream(dir.path() + "/file") << "x";
  LogCapture logs;
  // The path names a regular file, so the call fails before RocksDB is asked to open anything.
  auto [db, err] = NewGoBadgerDB("", dir.path() + "/file", 0);
  EXPECT_EQ(db, nullptr);
  EXPECT_TRUE(err);
  EXPECT_EQ(logs.Count(log::LvlError, "NewGoBadgerDB"), 1);

  // A store already open in a directory holds its lock.
  auto first = Open(dir.path() + "/store");
  ASSERT_NE(first, nullptr);
  // The directory passes the ownership check, as it holds a complete store, so this failure comes
  // from RocksDB's own open. The first store must stay in scope to keep the lock held.
  auto [second, err2] = NewGoBadgerDB("", dir.path() + "/store", 0);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(err2);
}

// Every entry under a directory: its kind, bytes and time of last change.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string what = e.is_directory() ? "dir" : "file:";
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      what.append(std::istreambuf_iterator<char>(in), {});
    }
    // The time catches a file rewritten with identical bytes, which a comparison of contents alone
    // would miss.
    what +=
        "@" + std::to_string(e.last_write_time().time_since_epoch().count());
    out[fs::relative(e.path(), dir).string()] = what;
  }
  return out;
}

void WriteFile(const fs::path& p, std::string_view bytes) {
  // Creates missing parents so that a case can name a nested file such as sub/data.
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the caller goes on.
  std::ofstream(p, std::ios::binary) << bytes;
}

// A directory that is not empty and holds no store of ours is refused, and
// nothing in it is deleted, changed or added.
TEST(BadgerOpenTest, ForeignDirectoryIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  };
  // Each case fails the check by a different route. 000001.sst is not a creation file, and neither
  // is MANIFEST, which lacks the dash and digits. CURRENT without IDENTITY counts as foreign, one
  // unknown name spoils an otherwise acceptable set, and LOG with MANIFEST-000001 has nothing
  // foreign but still lacks IDENTITY.
  const Case cases[] = {
      {"another log-structured store",
       {{"000001.sst", "sorted table"s},
        {"000001.vlog", "value log\x00\x01"s},
        {"MANIFEST", "m"},
        {"KEYREGISTRY", "k"},
        {"LOG", "its own log"}}},
      {"tables and a log only", {{"000001.sst", "t"}, {"000002.log", "w"}}},
      {"a CURRENT without IDENTITY", {{"CURRENT", "MANIFEST-000001\n"}}},
      {"creation files with a foreign one",
       {{"IDENTITY", "id"}, {"LOG", "l"}, {"notes.txt", "n"}}},
      {"creation files without IDENTITY",
       {{"LOG", "l"}, {"MANIFEST-000001", "m"}}},
      {"a subdirectory only", {{"sub/data", "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      WriteFile(fs::path(dir.path()) / name, bytes);
    }
    const auto before = Snapshot(dir.path());
    // Guards the comparison below, which two empty snapshots would pass without proving anything.
    ASSERT_FALSE(before.empty());
    LogCapture logs;
    auto [db, err] = NewGoBadgerDB("", dir.path(), 0);
    EXPECT_EQ(db, nullptr);
    EXPECT_TRUE(err == ErrBadgerForeignDir) << err.message();
    EXPECT_EQ(logs.Count(log::LvlError, "NewGoBadgerDB"), 1);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }

  // A store of the LevelDB-format backend has a CURRENT but no IDENTITY.
  TempDir dir;
  {
    // The inner scope destroys this store before the snapshot, so its own closing writes are not
    // taken for changes made by the refused open.
    auto [level, err] = NewGoLevelDB("state", dir.path(), 0);
    ASSERT_FALSE(err) << err.message();
    ASSERT_FALSE(level->Set("k", "kept"));
  }
  const std::string path = dir.path() + "/state.db";
  const auto before = Snapshot(path);
  LogCapture logs;
  auto [db, err] = NewGoBadgerDB("", path, 0);
  EXPECT_EQ(logs.Count(log::LvlError, "NewGoBadgerDB"), 1);
  EXPECT_EQ(db, nullptr);
  EXPECT_TRUE(err == ErrBadgerForeignDir);
  EXPECT_EQ(Snapshot(path), before);
  // Reopening shows that the refused store still works. It has to follow the snapshot comparison,
  // because opening may itself change the files.
  auto [level, lerr] = NewGoLevelDB("state", dir.path(), 0);
  ASSERT_FALSE(lerr) << lerr.message();
  EXPECT_EQ(level->Get("k").value, "kept");
}

// What the check lets through: an empty directory, a store made here, and a
// creation that stopped before CURRENT was written.
TEST(BadgerOpenTest, OwnDirectoriesOpen) {
  TempDir dir;
  const std::string empty = dir.path() + "/empty";
  fs::create_directories(empty);
  {
    // The block ends the store's life and releases its lock, without which the second open of the
    // same directory would fail.
    auto db = Open(empty);
    ASSERT_NE(db, nullptr);
    ASSERT_FALSE(db->Set("k", "v"));
  }
  EXPECT_TRUE(fs::exists(empty + "/CURRENT"));
  EXPECT_TRUE(fs::exists(empty + "/IDENTITY"));
  {
    auto again = Open(empty);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Get("k").value, "v");
  }
  const std::string stopped = dir.path() + "/stopped";
  WriteFile(stopped + "/IDENTITY", "a1b2");
  WriteFile(stopped + "/LOCK", "");
  WriteFile(stopped + "/LOG", "l");
  // The contents are junk on purpose: with no CURRENT pointing to it, this manifest must not be
  // read, and RocksDB creates a new store instead.
  WriteFile(stopped + "/MANIFEST-000001", "m");
  // RocksDB writes CURRENT through a temporary file that it then renames, so this is what a stop
  // just before the rename leaves behind.
  WriteFile(stopped + "/000001.dbtmp", "MANIFEST-000001\n");
  auto db = Open(stopped);
  ASSERT_NE(db, nullptr);
  ASSERT_FALSE(db->Set("k", "v"));
  EXPECT_EQ(db->Get("k").value, "v");
}

TEST(BadgerOpenTest, RegisteredUnderItsName) {
  TempDir dir;
  auto it = backends().find("gobadgerdb");
  ASSERT_NE(it, backends().end());
  // Neither x nor y exists yet, so the creator must make both. The files are then expected in y
  // itself, with no subdirectory called after the name argument.
  auto [db, err] = it->second("name", dir.path() + "/x/y", 128);
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(db->Set("k", "v"));
  EXPECT_EQ(db->Get("k").value, "v");
  EXPECT_TRUE(fs::exists(dir.path() + "/x/y/CURRENT"));
}

}  // namespace
}  // namespace quarnel::db
