/*
 * Checks what the storage backends share: error identity, prefix bounds, the cursor range rule,
 * the default store operations and the creator registry. The bound tests run tables of inputs and
 * print a failing key in hex, since many are not printable. The store tests go through GoMemDB.
 * The registry belongs to the whole process, so what one test files there stays for those that run
 * after it.
 */
#include "common/db/db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/db/memdb.h"
#include "testing/hex.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"

namespace quarnel::db {
namespace {

using std::string_literals::operator""s;
using config::testutil::StopMessage;
using testhex::Unhex;

TEST(ErrorValuesTest, NotFoundInDbIsErrNotFound) {
  EXPECT_TRUE(ErrNotFoundInDb == config::ErrNotFound);
  EXPECT_EQ(ErrNotFoundInDb.message(), "ErrNotFound");
  EXPECT_EQ(ErrIterReleased.message(), "ErrIterReleased");
  // Errors compare by identity, not by text: a second error with the same message is a different
  // value.
  EXPECT_FALSE(ErrIterReleased == NewError("ErrIterReleased"));
}

TEST(EmptyValueTest, IsTheFixedMarker) {
  EXPECT_EQ(EmptyValue.size(), 43u);
  EXPECT_EQ(EmptyValue, "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJF");
}

TEST(BytesPrefixTest, LeastStringBeyondThePrefix) {
  struct Case {
    std::string prefix;
    std::optional<std::string> want;
  };
  // Covers the trimming of trailing 0xFF bytes, prefixes without a bound, and the step from 0x7F
  // to 0x80. The s suffix keeps "\x00" one byte long; as a plain literal it would convert to an
  // empty string.
  const Case cases[] = {
      {"ab", "ac"},
      {"a\xff", "b"},
      {"a\xff\xff", "b"},
      {"\xff", std::nullopt},
      {"\xff\xff", std::nullopt},
      {"", std::nullopt},
      {"\x00"s, "\x01"},
      {"a\x7f", "a\x80"},
      {"\xfe\xff", "\xff"},
      {Unhex("01fe"), Unhex("01ff")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytesPrefix(c.prefix), c.want) << testhex::Hex(c.prefix);
  }
}

// Bound preparation and the range rule, over keys around the bounds.
TEST(ItBaseTest, PrepareAndCheckKey) {
  struct Case {
    const char* what;
    Bytes start, end;
    std::vector<std::string> in, out;
  };
  const std::string empty_value(EmptyValue);
  std::string near_empty = empty_value;
  // One step above the marker in the last byte, so as an end it must admit the marker itself yet
  // shut out "G". The table holds a view of this string, which therefore has to outlive it.
  near_empty.back() = 'G';
  const Case cases[] = {
      {"prefix scan: the derived end is outside the range",
       "ab",
       std::nullopt,
       {"ab", "abc", "ab\xff\xff"},
       {"aa", "ac", "b", "a"}},
      {"no bounds at all",
       std::nullopt,
       std::nullopt,
       {"", "a", "\xff\xff\xff"},
       {}},
      {"explicit end is inclusive",
       "b",
       "d",
       {"b", "c", "d"},
       {"a", "d\x00"s, "da", "e"}},
      {"EmptyValue end: no end bound",
       "b",
       EmptyValue,
       {"b", "zzz", "\xff\xff"},
       {"a"}},
      {"an end one byte off EmptyValue is an ordinary bound",
       "A",
       std::string_view(near_empty),
       {"B", "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJF"},
       {"G", "zz"}},
      {"empty start admits every key", "", "c", {"", "a", "c"}, {"ca", "d"}},
      {"empty end admits only the empty key",
       std::nullopt,
       "",
       {""},
       {"a", "\x00"s}},
      {"all-0xFF prefix has no end",
       "\xff",
       std::nullopt,
       {"\xff", "\xff\xff"},
       {"\xfe"}},
  };
  for (const Case& c : cases) {
    itBase b = itBase::Prepare(c.start, c.end, false);
    for (const std::string& k : c.in) {
      EXPECT_TRUE(b.checkKey(k)) << c.what << ": " << testhex::Hex(k);
    }
    for (const std::string& k : c.out) {
      EXPECT_FALSE(b.checkKey(k)) << c.what << ": " << testhex::Hex(k);
    }
  }
  // Reverse is carried along but swaps nothing: start remains the lower bound and end the upper
  // one, inclusive because it was given.
  itBase r = itBase::Prepare("a", "b", true);
  EXPECT_TRUE(r.reverse);
  EXPECT_EQ(r.start, "a");
  EXPECT_EQ(r.end, "b");
  EXPECT_FALSE(r.endExclusive);
  EXPECT_EQ(itBase::Prepare("a", EmptyValue, false).end, std::nullopt);

  // A start whose upper bound is the marker: its last byte 'F' lowered to
  // 'E' and 0xFF added. The derived end is the marker, so there is none.
  const std::string below = "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE\xff";
  // bytesPrefix drops the 0xFF and raises 'E' to 'F', which yields the marker, and Prepare then
  // clears it. Keys far beyond the start, such as "\xff", must therefore pass in both directions.
  for (bool reverse : {false, true}) {
    itBase d = itBase::Prepare(below, std::nullopt, reverse);
    EXPECT_EQ(d.start, below);
    EXPECT_EQ(d.end, std::nullopt);
    for (const std::string& k :
         {below, below + "a", empty_value, empty_value + "x", "G"s, "\xff"s}) {
      EXPECT_TRUE(d.checkKey(k)) << testhex::Hex(k);
    }
    // The start without its 0xFF is a proper prefix of it and sorts before it, so the lower bound
    // still shuts it out.
    EXPECT_FALSE(d.checkKey("FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE"));
  }
}

TEST(BaseDBTest, UnsupportedOperationsStop) {
  GoMemDB db;
  EXPECT_EQ(StopMessage([&] { db.Begin(); }), "Begin not impl");
  EXPECT_EQ(StopMessage([&] { (void)db.Commit(); }), "Commit not impl");
  EXPECT_EQ(StopMessage([&] { db.Rollback(); }), "Rollback not impl");
  EXPECT_EQ(StopMessage([&] { (void)db.BeginTx(); }), "BeginTx not impl");
  EXPECT_EQ(StopMessage([&] { (void)db.CompactRange("a", "b"); }),
            "CompactRange not impl");
}

TEST(BaseDBTest, SetCacheSizeMakesTheCacheOnce) {
  GoMemDB db;
  EXPECT_EQ(db.GetCache(), nullptr);
  // The stop comes before the cache is assigned, so the failed call leaves none and a later valid
  // size still works.
  EXPECT_EQ(StopMessage([&] { db.SetCacheSize(0); }),
            "Must provide a positive size");
  EXPECT_EQ(db.GetCache(), nullptr);
  db.SetCacheSize(3);
  Cache* cache = db.GetCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Size(), 3u);
  db.SetCacheSize(10);
  db.SetCacheSize(-1);  // a cache exists: nothing happens, no stop
  EXPECT_EQ(db.GetCache(), cache);
  EXPECT_EQ(cache->Size(), 3u);
}

TEST(RegistryTest, BackendsRegisteredAtStart) {
  for (const char* name : {"leveldb", "goleveldb", "memdb"}) {
    EXPECT_TRUE(backends().contains(name)) << name;
  }
  auto [store, err] = backends().at("memdb")("x", "y", 5);
  ASSERT_FALSE(err);
  ASSERT_NE(dynamic_cast<GoMemDB*>(store.get()), nullptr);
}

TEST(RegistryTest, FirstCreatorUnderANameStays) {
  bool second_called = false;
  // The lambda refers to a local of this test. That works because a taken name without force does
  // not store it; a stored creator would outlive second_called.
  registerDBCreator(
      "memdb",
      [&](const std::string&, const std::string&,
          int64_t) -> Result<std::unique_ptr<DB>> {
        second_called = true;
        return {nullptr, NewError("second")};
      },
      false);
  auto [store, err] = backends().at("memdb")("", "", 0);
  EXPECT_FALSE(err);
  EXPECT_NE(store, nullptr);
  EXPECT_FALSE(second_called);

  const Error first = NewError("first"), forced = NewError("forced");
  // Captures the error by value, since the registry keeps these creators after the test returns.
  auto creator = [](Error e) {
    return [e](const std::string&, const std::string&,
               int64_t) -> Result<std::unique_ptr<DB>> {
      return {nullptr, e};
    };
  };
  // A separate name keeps the forced replacement away from "memdb", which other tests look up.
  registerDBCreator("test-only", creator(first), false);
  registerDBCreator("test-only", creator(forced), true);
  EXPECT_TRUE(backends().at("test-only")("", "", 0).err == forced);
}

}  // namespace
}  // namespace quarnel::db
