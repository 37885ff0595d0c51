#include "common/db/ssdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/db/ssdb_test_server.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"

namespace quarnel::db {
namespace {

using std::string_literals::operator""s;
using config::testutil::LogCapture;
using config::testutil::StopMessage;
using ssdbtest::SsdbTestServer;
using Keys = std::vector<std::string>;

TEST(ParseSsdbNodeTest, SkipsWhatDoesNotRead) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, int64_t>> want;
    int bad_url, bad_port;
  };
  // Entries are split at commas and judged one by one, so a bad one is logged and skipped while
  // the others stay. An entry needs exactly one colon: "b" and "a:1:2" count as bad urls, "c:x"
  // and "h:" as bad ports. An empty host and a negative port do get through here; Connect is what
  // turns a port such as -1 down.
  const Case cases[] = {
      {"a:1,b,c:x", {{"a", 1}}, 1, 1},
      {"", {}, 1, 0},
      {"h:+5,h:-5", {{"h", 5}, {"h", -5}}, 0, 0},
      {"h:99999999999999999999,h:", {}, 0, 2},
      {"a:1:2,:7", {{"", 7}}, 1, 0},
      {"x:1,y:2", {{"x", 1}, {"y", 2}}, 0, 0},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    std::vector<SsdbNode> got = parseSsdbNode(c.url);
    std::vector<std::pair<std::string, int64_t>> pairs;
    for (const SsdbNode& n : got) pairs.emplace_back(n.ip, n.port);
    EXPECT_EQ(pairs, c.want) << c.url;
    // The port message begins with the url message, so these separate counts need Count to match
    // more than a prefix. Otherwise the fourth row would show 2 bad urls instead of 0.
    EXPECT_EQ(logs.Count(log::LvlError, "invalid ssd url"), c.bad_url) << c.url;
    EXPECT_EQ(logs.Count(log::LvlError, "invalid ssd url host port"),
              c.bad_port)
        << c.url;
  }
}

TEST(NewGoSSDBTest, Failures) {
  {
    LogCapture logs;
    // An empty address still counts as one entry without a colon, so the parser logs it first and
    // the store then reports that no node is left.
    auto [db, err] = NewGoSSDB("name", "", 0);
    EXPECT_TRUE(err == config::ErrDataBaseDamage);
    EXPECT_EQ(logs.Count(log::LvlError, "invalid ssd url"), 1);
    EXPECT_EQ(logs.Count(log::LvlError, "no valid ssdb instance exists, exit!"),
              1);
  }
  {
    LogCapture logs;
    std::string dir = "127.0.0.1:" + std::to_string(SsdbTestServer::FreePort());
    auto [db, err] = NewGoSSDB("name", dir, 0);
    EXPECT_TRUE(err == config::ErrDataBaseDamage);
    // Once by the pool, once by the store.
    EXPECT_EQ(logs.Count(log::LvlError, "connect to ssdb error!"), 2);
  }
}

TEST(SsdbBenchTest, Text) {
  SsdbBench b;
  EXPECT_EQ(b.String(),
            "SSDBBenchmark[(ReadTimes=0, ReadRecordNum=0, ReadCostTime=0s;) "
            "(WriteTimes=0, WriteRecordNum=0, WriteCostTime=0s)");
  // Each call adds one to the times and its first argument to the records. The two writes below
  // give 2 times, 2 + 5 = 7 records and 350 ms + 12 µs = 350.012ms; the read of 90500 ms prints as
  // 1m30.5s.
  b.read(3, std::chrono::milliseconds(90500));
  b.write(2, std::chrono::milliseconds(350));
  b.write(5, std::chrono::microseconds(12));
  EXPECT_EQ(b.String(),
            "SSDBBenchmark[(ReadTimes=1, ReadRecordNum=3, "
            "ReadCostTime=1m30.5s;) (WriteTimes=2, WriteRecordNum=7, "
            "WriteCostTime=350.012ms)");
  SsdbBench c;
  c.read(1, std::chrono::microseconds(12));
  c.write(1, std::chrono::milliseconds(350));
  EXPECT_EQ(c.String(),
            "SSDBBenchmark[(ReadTimes=1, ReadRecordNum=1, "
            "ReadCostTime=12\xc2\xb5s;) (WriteTimes=1, WriteRecordNum=1, "
            "WriteCostTime=350ms)");
}

// A server and a store over it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    auto [db, err] = NewGoSSDB("ignored", server_.Node(), 0);
    ASSERT_FALSE(err) << err.message();
    db_ = std::move(db);
  }
  void TearDown() override {
    LogCapture quiet;  // the pool logs every close
    // TearDown also runs when SetUp failed, and then there may be no store to close.
    if (db_) db_->Close();
  }

  // The keys a cursor shows, from Rewind on.
  static Keys Walk(Iterator& it) {
    Keys out;
    for (bool ok = it.Rewind(); ok; ok = it.Next()) {
      EXPECT_TRUE(it.Valid());
      out.emplace_back(it.Key());
    }
    EXPECT_FALSE(it.Valid());
    return out;
  }

  // A cursor of the store, as its own type.
  std::unique_ptr<ssDBIt> Open(Bytes start, Bytes end, bool reverse) {
    std::unique_ptr<Iterator> it = db_->Iterator(start, end, reverse);
    auto* c = dynamic_cast<ssDBIt*>(it.get());
    EXPECT_NE(c, nullptr);
    // Ownership passes to the returned pointer, so `it` has to let go of the cursor first, or it
    // would be deleted twice.
    it.release();
    return std::unique_ptr<ssDBIt>(c);
  }

  // The listing requests the server saw, as (command, first, second).
  Keys Listings() const {
    Keys out;
    for (const auto& r : server_.RequestLog()) {
      if (r[0] == "keys" || r[0] == "rkeys") {
        // The limit follows the two bounds, as in "keys p q 10240". Zero bytes within a bound are
        // kept, so expected strings that contain one need the s suffix.
        out.push_back(r[0] + " " + r[1] + " " + r[2] + " " + r[3]);
      }
    }
    return out;
  }

  SsdbTestServer server_;
  std::unique_ptr<GoSSDB> db_;
};

TEST_F(StoreTest, RegisteredAsSsdb) {
  auto it = backends().find("ssdb");
  ASSERT_NE(it, backends().end());
  auto [db, err] = it->second("n", server_.Node(), 0);
  ASSERT_FALSE(err);
  ASSERT_FALSE(db->Set("k", "v"));
  EXPECT_EQ(server_.Find("k"), "v");
  LogCapture quiet;
  db->Close();
}

TEST_F(StoreTest, SingleOperationsAndCounters) {
  SsdbBench& b = sdbBench();
  // The counters are shared by the stores of the whole process, so the test takes their values
  // first and compares differences.
  int64_t reads = b.readCount.load(), writes = b.writeCount.load();
  ASSERT_FALSE(db_->Set("k", "v"));
  ASSERT_FALSE(db_->SetSync("k2", ""));
  EXPECT_EQ(b.writeCount.load(), writes + 2);
  EXPECT_EQ(db_->Get("k").value, "v");
  EXPECT_EQ(db_->Get("k2").value, "");
  EXPECT_EQ(b.readCount.load(), reads + 2);
  // A missing key counts nothing.
  auto [v, err] = db_->Get("missing");
  EXPECT_TRUE(err == ErrNotFoundInDb);
  EXPECT_EQ(b.readCount.load(), reads + 2);
  ASSERT_FALSE(db_->Delete("k"));
  ASSERT_FALSE(db_->DeleteSync("k2"));
  EXPECT_EQ(server_.Size(), 0u);
  // Deletions count as writes: two sets and two deletes make four.
  EXPECT_EQ(b.writeCount.load(), writes + 4);
  EXPECT_TRUE(db_->Stats().empty());
  db_->Print();
  EXPECT_EQ(StopMessage([&] { db_->Begin(); }), "Begin not impl");
  EXPECT_EQ(StopMessage([&] { (void)db_->BeginTx(); }), "BeginTx not impl");
}

TEST_F(StoreTest, FailuresAreLoggedUnderTheirNames) {
  server_.SetStatus("error");
  LogCapture logs;
  EXPECT_EQ(db_->Get("k").err.message(),
            "access ssdb error, code is [error], parameter is [k]");
  EXPECT_EQ(logs.Size(), 0u);  // Get logs nothing
  EXPECT_TRUE(db_->Set("k", "v"));
  EXPECT_EQ(logs.Count(log::LvlError, "Set"), 1);
  EXPECT_TRUE(db_->Delete("k"));
  EXPECT_EQ(logs.Count(log::LvlError, "Delete"), 1);
  auto b = db_->NewBatch(true);
  b->Set("k", "v");
  b->Delete("d");
  // The batch holds a value and a deletion, and Write sends the values first. The counts are
  // cleared here so that the check for multi_del sees this Write alone.
  server_.ResetCounts();
  EXPECT_TRUE(b->Write());
  EXPECT_EQ(logs.Count(log::LvlError, "Write (multi_set)"), 1);
  EXPECT_EQ(server_.Requests("multi_del"), 0);  // not sent after the failure
  // With no values queued, Write skips multi_set, so multi_del is the command that fails and is
  // named in the log.
  auto d = db_->NewBatch(false);
  d->Delete("d");
  EXPECT_TRUE(d->Write());
  EXPECT_EQ(logs.Count(log::LvlError, "Write (multi_del)"), 1);
}

TEST_F(StoreTest, BatchQueuesEachKeyOnceAsItsLastOperation) {
  server_.Put("gone", "x");
  auto b = db_->NewBatch(true);
  b->Set("k", "v");
  b->Delete("k");  // only a deletion of k
  b->Delete("j");
  b->Set("j", "1");  // only the value of j
  EXPECT_EQ(b->ValueLen(), 1);
  // ValueSize adds up each call and does not shrink when a later one replaces an earlier: k and v,
  // k, j, then j and 1 make 6. ValueLen is 1 although two keys are queued, because the deletion of
  // k is not counted.
  EXPECT_EQ(b->ValueSize(), 1 + 1 + 1 + 1 + 1 + 1);
  server_.ResetCounts();
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(server_.RequestLog(),
            (std::vector<Keys>{{"multi_set", "j", "1"}, {"multi_del", "k"}}));
  // Written again: the queue stays until Reset.
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(server_.TotalRequests(), 4);
  b->Reset();
  EXPECT_EQ(b->ValueSize(), 0);
  EXPECT_EQ(b->ValueLen(), 0);
  b->Delete("gone");
  server_.ResetCounts();
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(server_.RequestLog(), (std::vector<Keys>{{"multi_del", "gone"}}));
  EXPECT_FALSE(server_.Find("gone"));
  // The value is the batch's own copy.
  std::string v = "before";
  b->Set("c", v);
  v = "after!";
  // There was no Reset after the last Write, so the deletion of "gone" is still queued and goes
  // out again beside the new value.
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(server_.Find("c"), "before");
}

// The common range rule over keys that sit on every edge: the start itself,
// the prefix's upper bound, an explicit end.
TEST_F(StoreTest, CursorRanges) {
  // The keys with the byte 0xff sort last only if bytes compare as unsigned. "ac" is what follows
  // the prefix "ab", so it shows whether a prefix range stops in time.
  for (const std::string& k :
       {"a"s, "aa"s, "ab"s, "abc"s, "ab\xff"s, "ac"s, "b"s, "\xff"s}) {
    server_.Put(k, "v");
  }
  // EmptyValue has two roles here. As a stored key it is ordinary data and sorts before "a"; as
  // the end of a range it means that there is no end.
  server_.Put(std::string(EmptyValue), "marker");
  const std::string ev(EmptyValue);
  struct Case {
    const char* what;
    Bytes start, end;
    Keys want;  // forward order
  };
  // A start without an end selects a prefix, an explicit end is included, and leaving out both
  // selects everything. So "ab" alone must leave out "ac", while "ab" to "ac" must show it,
  // although the server's listings take their end in either way.
  const Case cases[] = {
      {"prefix ab", "ab", std::nullopt, {"ab", "abc", "ab\xff"}},
      {"prefix a", "a", std::nullopt, {"a", "aa", "ab", "abc", "ab\xff", "ac"}},
      {"explicit end, inclusive", "ab", "ac", {"ab", "abc", "ab\xff", "ac"}},
      {"start not stored", "aab", "ac", {"ab", "abc", "ab\xff", "ac"}},
      {"no end", "ac", EmptyValue, {"ac", "b", "\xff"}},
      {"everything",
       std::nullopt,
       std::nullopt,
       {ev, "a", "aa", "ab", "abc", "ab\xff", "ac", "b", "\xff"}},
      {"end before start", "b", "a", {}},
  };
  for (const Case& c : cases) {
    for (bool reverse : {false, true}) {
      auto it = db_->Iterator(c.start, c.end, reverse);
      Keys want = c.want;
      if (reverse) std::reverse(want.begin(), want.end());
      EXPECT_EQ(Walk(*it), want) << c.what << (reverse ? " reverse" : "");
      EXPECT_EQ(it->IsReverse(), reverse);
      EXPECT_FALSE(it->Prefix());
      EXPECT_FALSE(it->Error());
    }
  }
}

// A start whose upper bound is EmptyValue (its last byte 'F' lowered to 'E',
// then 0xFF) scans with no end: every key from the start on.
TEST_F(StoreTest, StartBoundedByTheMarkerHasNoEnd) {
  const std::string below = "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE\xff";
  const Keys want = {below,
                     below + "a",
                     "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJF",
                     "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJFx",
                     "G",
                     "\xff"};
  for (const std::string& k : want) server_.Put(k, "v");
  server_.Put("A", "v");
  server_.Put("FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE", "v");
  auto fwd = db_->Iterator(below, std::nullopt, false);
  EXPECT_EQ(Walk(*fwd), want);
  auto rev = db_->Iterator(below, std::nullopt, true);
  EXPECT_EQ(Walk(*rev), Keys(want.rbegin(), want.rend()));
}

TEST_F(StoreTest, ReverseListsFromThePrefixBound) {
  server_.Put("a", "1");
  server_.Put("a1", "2");
  server_.Put("b", "3");
  server_.ResetCounts();
  auto it = db_->Iterator("a", std::nullopt, true);
  // Rkeys leaves out its start b and takes in its end a, which is just the prefix range, so one
  // listing is enough here. It is sent when the cursor is opened, before any step.
  EXPECT_EQ(Listings(), Keys{"rkeys b a 10240"});
  EXPECT_EQ(Walk(*it), (Keys{"a1", "a"}));
}

// Pages of 10240 keys, each listed from the last key of the one before.
TEST_F(StoreTest, CursorPagesThroughAPrefix) {
  // The numbers are padded with zeros so that byte order equals numeric order; the keys o and q
  // stand just outside the prefix on either side.
  for (int i = 0; i < 25000; ++i) server_.Put(fmt::format("p{:05d}", i), "v");
  server_.Put("o", "before");
  server_.Put("q", "after");
  server_.ResetCounts();
  auto it = Open("p", std::nullopt, false);
  std::vector<size_t> pages = {it->keys().size()};
  int n = 0;
  int64_t page = 0;
  // A new cursor stands before its first key, so the walk can start with Next and needs no Rewind.
  for (bool ok = it->Next(); ok; ok = it->Next()) {
    ASSERT_TRUE(it->Valid());
    ASSERT_EQ(it->Key(), fmt::format("p{:05d}", n));
    ++n;
    if (it->pageNo() != page) {
      page = it->pageNo();
      pages.push_back(it->keys().size());
    }
  }
  EXPECT_EQ(n, 25000);
  EXPECT_FALSE(it->Valid());
  // The server's last listing runs up to and including the stored key q, yet the page holds just
  // 25000 - 20480 = 4520 keys, so the cursor must drop the prefix bound itself.
  EXPECT_EQ(pages, (std::vector<size_t>{10240, 10240, 4520}));
  // The forward listing leaves out its start, so a listing of one key first asks whether p itself
  // is stored. Each later page starts from the last key of the one before, such as p10239, and so
  // repeats nothing.
  EXPECT_EQ(Listings(), (Keys{"rkeys p\0 p 1"s, "keys p q 10240",
                              "keys p10239 q 10240", "keys p20479 q 10240"}));
  // No further request once the short page is done.
  int64_t before = server_.TotalRequests();
  EXPECT_FALSE(it->Next());
  EXPECT_EQ(server_.TotalRequests(), before);

  // Rewind lists the first page again with the first listing's bounds.
  server_.ResetCounts();
  ASSERT_TRUE(it->Rewind());
  EXPECT_EQ(it->Key(), "p00000");
  EXPECT_EQ(it->pageNo(), 0);
  EXPECT_EQ(Listings(), (Keys{"rkeys p\0 p 1"s, "keys p q 10240"}));

  // Seek beyond every key reads the remaining pages, then stands nowhere.
  EXPECT_FALSE(it->Seek("p99999"));
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->pageNo(), 2);
  // Seek back behind the page finds the key from the first page again.
  ASSERT_TRUE(it->Seek("p00007"));
  EXPECT_EQ(it->Key(), "p00007");
  ASSERT_TRUE(it->Seek("p10300"));
  EXPECT_EQ(it->Key(), "p10300");
  // Seek stops at the first key not below its target. "p10299x" sorts between p10299 and p10300,
  // so it lands on p10300.
  ASSERT_TRUE(it->Seek("p10299x"));
  EXPECT_EQ(it->Key(), "p10300");
  ASSERT_TRUE(it->Seek("p10250"));  // within the page, behind the cursor
  EXPECT_EQ(it->Key(), "p10250");
  ASSERT_TRUE(it->Seek("p1"));  // behind the page again
  // The current page begins at p10240, which sorts after "p1", so Seek has to start over from page
  // 0. There p10000 is the first key not below "p1".
  EXPECT_EQ(it->Key(), "p10000");
  EXPECT_EQ(it->pageNo(), 0);
}

// A server that lists keys already shown again (the same page once more, or
// a page that begins inside the one before): the walk never goes back and
// never shows a key twice, in either direction.
TEST_F(StoreTest, PagesThatGoBackAreCutToNewKeys) {
  Keys all;
  for (int i = 0; i < 25000; ++i) all.push_back(fmt::format("k{:05d}", i));
  for (const std::string& k : all) server_.Put(k, "v");
  // Outside the prefix "k", where a listing that goes back lands first.
  for (int i = 0; i < 300; ++i) {
    server_.Put(fmt::format("a{:03d}", i), "v");
    server_.Put(fmt::format("m{:03d}", i), "v");
  }
  Keys prefix_k = all;
  Keys unbounded;
  for (int i = 0; i < 300; ++i) unbounded.push_back(fmt::format("a{:03d}", i));
  unbounded.insert(unbounded.end(), all.begin(), all.end());
  for (int i = 0; i < 300; ++i) unbounded.push_back(fmt::format("m{:03d}", i));
  struct Case {
    const char* what;
    int64_t back;
    Bytes start;
    const Keys* range;  // the range's keys, forward order
    // Keys shown: a looping server ends the walk after the first page.
    size_t shown;
  };
  const Case cases[] = {
      {"same page again", 10240, std::nullopt, &unbounded, 10240},
      // The first listing goes back too, into the 300 keys outside the
      // prefix, so its page keeps 10240 - 300 keys.
      {"same page again, prefix", 10240, "k", &prefix_k, 9940},
      {"overlapping pages", 100, std::nullopt, &unbounded, unbounded.size()},
      {"overlapping pages, prefix", 100, "k", &prefix_k, prefix_k.size()},
      {"half a page back, prefix", 5000, "k", &prefix_k, prefix_k.size()},
  };
  for (const Case& c : cases) {
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reverse ? " reverse" : ""));
      server_.SetListingBack(c.back);
      auto it = db_->Iterator(c.start, std::nullopt, reverse);
      Keys got = Walk(*it);
      server_.SetListingBack(0);
      Keys want = *c.range;
      if (reverse) std::reverse(want.begin(), want.end());
      want.resize(c.shown);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
      EXPECT_FALSE(it->Error());
    }
  }
}

TEST_F(StoreTest, AFullLastPageEndsWithOneEmptyListing) {
  for (int i = 0; i < 10240; ++i) server_.Put(fmt::format("p{:05d}", i), "v");
  server_.ResetCounts();
  auto it = db_->Iterator("p", std::nullopt, false);
  int n = 0;
  while (it->Next()) ++n;
  // A full page cannot show that the range ends with it, so a third request is needed, and it
  // comes back empty. After that the cursor knows it is done and further calls to Next send
  // nothing.
  EXPECT_EQ(n, 10240);
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(Listings(),
            (Keys{"rkeys p\0 p 1"s, "keys p q 10240", "keys p10239 q 10240"}));
  EXPECT_FALSE(it->Next());
  EXPECT_EQ(server_.TotalRequests(), 3);
}

TEST_F(StoreTest, EmptyRangesAndPositionsOutsideThePage) {
  server_.Put("a", "1");
  auto it = db_->Iterator("z", std::nullopt, false);
  EXPECT_FALSE(it->Rewind());
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->Key(), "");
  server_.ResetCounts();
  EXPECT_EQ(it->Value(), "");
  EXPECT_EQ(it->ValueCopy(), "");
  EXPECT_EQ(server_.Requests("get"), 0);  // never read outside the page
  EXPECT_FALSE(it->Next());
  // The key "a" is stored, but Seek stays within the cursor's own range, the prefix z.
  EXPECT_FALSE(it->Seek("a"));

  auto one = db_->Iterator("a", std::nullopt, false);
  EXPECT_EQ(one->Value(), "");  // before the first step
  ASSERT_TRUE(one->Next());
  EXPECT_FALSE(one->Next());
  EXPECT_EQ(one->Value(), "");  // past the last key
  one->Close();
  EXPECT_FALSE(one->Rewind());
  EXPECT_EQ(server_.Requests("get"), 0);
}

TEST_F(StoreTest, ValuesAreFetchedOncePerPosition) {
  server_.Put("a", "1");
  server_.Put("b", "2");
  auto it = db_->Iterator(std::nullopt, std::nullopt, false);
  server_.ResetCounts();
  ASSERT_TRUE(it->Rewind());
  std::string_view first = it->Value();
  EXPECT_EQ(first, "1");
  EXPECT_EQ(it->ValueCopy(), "1");
  EXPECT_EQ(first, "1");  // still valid: the same position
  EXPECT_EQ(server_.Requests("get"), 1);
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(it->Value(), "2");
  EXPECT_EQ(server_.Requests("get"), 2);

  // A key deleted after its page was listed has no value.
  ASSERT_TRUE(db_->Set("c", "3").ok());
  auto again = db_->Iterator(std::nullopt, std::nullopt, false);
  // The page was listed while c was still stored, so Seek finds c in the page even though the
  // server no longer has it. Only fetching the value reveals the deletion.
  ASSERT_FALSE(db_->Delete("c"));
  LogCapture logs;
  ASSERT_TRUE(again->Seek("c"));
  EXPECT_EQ(again->Value(), "");
  EXPECT_EQ(logs.Count(log::LvlError, "get iterator value error"), 1);
}

TEST_F(StoreTest, FailedListingsAreLoggedAndEndTheWalk) {
  server_.Put("a", "1");
  server_.SetStatus("error");
  LogCapture logs;
  auto it = db_->Iterator("a", std::nullopt, false);
  EXPECT_EQ(logs.Count(log::LvlError, "get iterator error"), 1);
  EXPECT_FALSE(it->Rewind());
  EXPECT_FALSE(it->Next());
  // The caller gets a usable cursor and no error even though its listing failed. The failure shows
  // only in the log and as an empty walk, so Error() cannot be used to tell it from an empty
  // range.
  EXPECT_FALSE(it->Error());

  server_.SetStatus("");
  for (int i = 0; i < 10240; ++i) server_.Put(fmt::format("p{:05d}", i), "v");
  auto paged = db_->Iterator("p", std::nullopt, false);
  // These steps use up the first page exactly, so the next call to Next has to list another one
  // and meets the failing server.
  for (int i = 0; i < 10240; ++i) ASSERT_TRUE(paged->Next());
  ASSERT_EQ(paged->Key(), "p10239");
  server_.SetStatus("error");
  EXPECT_FALSE(paged->Next());
  EXPECT_FALSE(paged->Valid());
  EXPECT_EQ(logs.Count(log::LvlError, "get iterator next page error"), 1);

  // Past the first page, Rewind lists it again; a failure stands nowhere
  // and a later Rewind tries again.
  server_.SetStatus("");
  for (int i = 10240; i < 10300; ++i) {
    server_.Put(fmt::format("p{:05d}", i), "v");
  }
  auto walk = Open("p", std::nullopt, false);
  // After 10241 steps the cursor stands on p10240, the first key of page 1, so a Rewind must list
  // page 0 again instead of using the page in memory.
  for (int i = 0; i < 10241; ++i) (void)walk->Next();
  ASSERT_EQ(walk->pageNo(), 1);
  server_.SetStatus("error");
  EXPECT_FALSE(walk->Rewind());
  EXPECT_FALSE(walk->Valid());
  EXPECT_FALSE(walk->Next());
  // The count includes the failure of `paged` above. Rewind added one, and the Next after it added
  // none, so a cursor that stands nowhere does not try another listing.
  EXPECT_EQ(logs.Count(log::LvlError, "get iterator next page error"), 2);
  server_.SetStatus("");
  ASSERT_TRUE(walk->Rewind());
  EXPECT_EQ(walk->Key(), "p00000");
}

TEST_F(StoreTest, UsedByThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        std::string k = fmt::format("t{}-{:03d}", t, i);
        if (db_->Set(k, k) || db_->Get(k).value != k) ++bad;
      }
      // Each thread walks its own prefix while others may still be writing, and must find exactly
      // its own 100 keys.
      auto it = db_->Iterator(fmt::format("t{}-", t), std::nullopt, false);
      int n = 0;
      while (it->Next()) ++n;
      if (n != 100) ++bad;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace quarnel::db
