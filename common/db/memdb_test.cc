/*
 * Exercises the in-memory store at three levels: the store itself, batches replayed into it, and
 * the bare table beneath both. The tests share no state, as each builds its own store or table.
 * LogCapture objects gather the records that failed deletions log, so a test can count them. The
 * cursor test runs a second thread and its course varies between runs, so it checks key order and
 * not an exact number of entries.
 */
#include "common/db/memdb.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "types/config/config_test_util.h"

namespace quarnel::db {
namespace {

using config::testutil::LogCapture;
using config::testutil::StopMessage;

TEST(GoMemDBTest, CreatorIgnoresItsArguments) {
  auto [db, err] = NewGoMemDB("name", "/no/such/dir", -5);
  ASSERT_FALSE(err);
  EXPECT_TRUE(db->Stats().empty());
  // The init-capture gives the lambda an ordinary reference, since C++17 does not let a lambda
  // capture a structured binding by name.
  EXPECT_EQ(StopMessage([&db = db] { (void)db->BeginTx(); }),
            "BeginTx not impl");
  db->Close();
}

TEST(GoMemDBTest, DeletingAnAbsentKeyFails) {
  GoMemDB db;
  LogCapture logs;
  Error err = db.Delete("absent");
  EXPECT_TRUE(err == ErrMemNotFound);
  EXPECT_EQ(err.message(), "leveldb: not found");
  EXPECT_FALSE(err == ErrNotFoundInDb);
  EXPECT_EQ(logs.Count(log::LvlError, "Delete"), 1);
  EXPECT_TRUE(db.DeleteSync("absent") == ErrMemNotFound);
  EXPECT_EQ(logs.Count(log::LvlError, "DeleteSync"), 1);
  ASSERT_FALSE(db.Set("k", "v"));
  EXPECT_FALSE(db.Delete("k"));
  EXPECT_EQ(db.DB().Len(), 0u);
}

// Every queued write is applied, and the first failure is the one reported
// whatever comes after it.
TEST(MemBatchTest, WriteReportsTheFirstFailure) {
  LogCapture quiet;
  struct Case {
    const char* what;
    bool delete_first;
  };
  for (const Case& c :
       {Case{"delete then set", true}, Case{"set then delete", false}}) {
    GoMemDB db;
    memBatch b(&db);
    // With the failure first, the later Set must still be applied; with it last, the earlier Set
    // must stay applied.
    if (c.delete_first) {
      b.Delete("absent");
      b.Set("k", "v");
    } else {
      b.Set("k", "v");
      b.Delete("absent");
    }
    EXPECT_TRUE(b.Write() == ErrMemNotFound) << c.what;
    EXPECT_EQ(db.Get("k").value, "v") << c.what;
  }
  GoMemDB db;
  memBatch b(&db);
  EXPECT_FALSE(b.Write());  // empty
  b.Delete("x");
  b.Delete("y");
  // Both deletions miss; the successful Set after them must land and must not clear the error.
  b.Set("x", "1");
  Error err = b.Write();
  EXPECT_TRUE(err == ErrMemNotFound);
  EXPECT_EQ(db.Get("x").value, "1");
}

TEST(MemBatchTest, DefaultValueIsStoredEmpty) {
  GoMemDB db;
  auto b = db.NewBatch(true);
  // The empty braces make a string_view with a null data pointer and length 0, unlike a view of
  // "".
  b->Set("k", {});
  ASSERT_FALSE(b->Write());
  auto [v, err] = db.Get("k");
  EXPECT_FALSE(err);
  EXPECT_EQ(v, "");
}

// A cursor stays usable while another thread (or its own) rewrites the
// table under it.
TEST(GoMemDBTest, CursorSurvivesConcurrentWrites) {
  LogCapture quiet;  // the deletions may miss; keep their records
  GoMemDB db;
  for (int i = 0; i < 1000; ++i) {
    // Starting at 1000 keeps every number four digits long, so string order equals numeric order.
    ASSERT_FALSE(db.Set("k" + std::to_string(1000 + i), "v"));
  }
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) {
      std::string k = "k" + std::to_string(1000 + i);
      (void)db.Delete(k);
      (void)db.Set(k, "w");
    }
  });
  auto it = db.Iterator("k", std::nullopt, false);
  int n = 0;
  std::string last;
  for (bool ok = it->Rewind(); ok; ok = it->Next()) {
    std::string k(it->Key());
    // EXPECT and not ASSERT: an early return here would destroy a thread that is still joinable,
    // which terminates the process.
    EXPECT_LT(last, k);
    last = k;
    if (n % 2 == 0) (void)db.Delete(k);  // deleting under the cursor
    ++n;
  }
  writer.join();
  // The writer has at most one key removed at a time, so Rewind finds an entry whatever the
  // timing.
  EXPECT_GT(n, 0);
}

// The writes that hand back the old value leave the table as Put and Delete
// would, and give what Get gave before them.
TEST(MemTableTest, ExchangeAndTakeMatchGetThenWrite) {
  const std::string longValue(40, 'x');  // past the short-string buffer
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // before the write
    std::optional<std::string> write;   // absent: Take
  };
  const Case cases[] = {
      {"new key", std::nullopt, "v"},
      {"overwrite", "old", "new"},
      {"overwrite long with short", longValue, "s"},
      {"overwrite short with long", "s", longValue},
      {"same value", "same", "same"},
      {"stored empty", "", "v"},
      {"write empty", "old", ""},
      {"take stored", longValue, std::nullopt},
      {"take stored empty", "", std::nullopt},
      {"take absent", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemTable fast, general;
    for (MemTable* t : {&fast, &general}) {
      // Neighbours on both sides of "k" show whether a write disturbs adjacent entries.
      t->Put("a", "before");
      t->Put("z", "after");
      if (c.stored) t->Put("k", *c.stored);
    }
    std::optional<std::string> old =
        c.write ? fast.Exchange("k", *c.write) : fast.Take("k");
    // Read from the second table before its own write below, while it still holds the old value.
    // Comparing optionals also tells a stored empty value from an absent one.
    EXPECT_EQ(old, general.Get("k"));
    if (c.write) {
      general.Put("k", *c.write);
    } else {
      (void)general.Delete("k");
    }
    EXPECT_EQ(fast.Len(), general.Len());
    for (const char* k : {"a", "k", "z"}) {
      EXPECT_EQ(fast.Get(k), general.Get(k)) << k;
    }
  }
}

}  // namespace
}  // namespace quarnel::db
