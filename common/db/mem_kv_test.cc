#include "common/db/mem_kv.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "types/config/errors.h"

namespace quarnel::db {
namespace {

using std::string_literals::operator""s;

class MemKVTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The `s` suffix keeps each literal's full length: "ab\x00"s is a three-byte key distinct from
    // "ab". Each value is "v:" plus its key, so a listing, which returns values only, still shows
    // which entries it took.
    for (const std::string& k :
         {"a"s, "ab"s, "ab\x00"s, "ab\x01"s, "ab\xff"s, "ac"s, "b"s}) {
      ASSERT_FALSE(kv_.Set(k, "v:" + k));
    }
  }
  MemKV kv_;
};

TEST_F(MemKVTest, GetMissingIsErrNotFoundByIdentity) {
  auto [value, err] = kv_.Get("zz");
  EXPECT_TRUE(err == config::ErrNotFound);
  EXPECT_EQ(value, "");
  auto got = kv_.Get("ab\x00"s);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value, "v:ab\x00"s);
}

TEST_F(MemKVTest, EmptyValueDeletes) {
  ASSERT_FALSE(kv_.Set("a", ""));
  EXPECT_TRUE(kv_.Get("a").err == config::ErrNotFound);
  // Deleting an absent key is not a failure.
  EXPECT_FALSE(kv_.Set("nothing", ""));
  // Seven entries less "a"; removing the absent key changed nothing.
  EXPECT_EQ(kv_.size(), 6u);
}

TEST_F(MemKVTest, List) {
  struct Case {
    std::string prefix;
    std::optional<std::string> key;
    int32_t count;
    int32_t direction;
    std::vector<std::string> want;  // keys whose values are listed
  };
  // A count of 0 means no limit. "ab" sorts before its extensions and 0xff after 0x01, because
  // bytes compare unsigned.
  const Case cases[] = {
      {"ab", std::nullopt, 0, ListASC, {"ab", "ab\x00"s, "ab\x01", "ab\xff"}},
      {"ab", std::nullopt, 0, ListDESC, {"ab\xff", "ab\x01", "ab\x00"s, "ab"}},
      {"ab", std::nullopt, 2, ListASC, {"ab", "ab\x00"s}},
      {"ab", std::nullopt, 2, ListDESC, {"ab\xff", "ab\x01"}},
      // Continuing strictly after the start key, in both directions.
      {"ab", "ab\x00"s, 0, ListASC, {"ab\x01", "ab\xff"}},
      {"ab", "ab\x01", 0, ListDESC, {"ab\x00"s, "ab"}},
      {"ab", "ab\xff", 5, ListASC, {}},
      {"ab", "ab", 5, ListDESC, {}},
      // Seek starts at the key itself.
      {"ab", "ab\x01", 0, ListSeek, {"ab\x01", "ab\xff"}},
      // A start key that is not stored.
      {"ab", "ab\x00\x00"s, 1, ListASC, {"ab\x01"}},
      {"ab", "ab\x00\x00"s, 0, ListDESC, {"ab\x00"s, "ab"}},
      // The empty prefix lists everything; an unmatched prefix nothing.
      {"",
       std::nullopt,
       0,
       ListASC,
       {"a", "ab", "ab\x00"s, "ab\x01", "ab\xff", "ac", "b"}},
      {"", std::nullopt, 1, ListDESC, {"b"}},
      {"abc", std::nullopt, 0, ListASC, {}},
      {"\xff", std::nullopt, 0, ListDESC, {}},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> key;
    // The view points into the case's own string, which outlives the `List` call.
    if (c.key) key = *c.key;
    auto [values, err] = kv_.List(c.prefix, key, c.count, c.direction);
    ASSERT_FALSE(err);
    std::vector<std::string> want;
    for (const std::string& k : c.want) want.push_back("v:" + k);
    EXPECT_EQ(values, want) << "prefix " << c.prefix << " dir " << c.direction
                            << " count " << c.count;
  }
  // 7 is none of the three directions, so `List` returns before it opens an iterator.
  EXPECT_TRUE(kv_.List("a", std::nullopt, 0, 7).err == config::ErrInvalidParam);
}

TEST_F(MemKVTest, PrefixCount) {
  EXPECT_EQ(kv_.PrefixCount("ab"), 4);
  EXPECT_EQ(kv_.PrefixCount(""), 7);
  EXPECT_EQ(kv_.PrefixCount("c"), 0);
}

// A prefix whose upper bound is EmptyValue (its last byte 'F' lowered to
// 'E'), and a start key equal to EmptyValue: the cursor has no end bound
// then, yet the listing stays inside the prefix and below the start key.
TEST(MemKVPrefixTest, BoundsThatAreTheMarkerStayInsideThePrefix) {
  const std::string prefix = "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJE";
  const std::string ev = "FFFFFFFFemptyBVBiCj5jvE15pEiwro8TQRGnJSNsJF";
  MemKV kv;
  for (const std::string& k : {"A"s, prefix, prefix + "a", prefix + "\xff"s, ev,
                               ev + "x", "G"s, "\xff"s}) {
    ASSERT_FALSE(kv.Set(k, k));
  }
  struct Case {
    std::string prefix;
    std::optional<std::string> key;
    int32_t direction;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {prefix, std::nullopt, ListASC, {prefix, prefix + "a", prefix + "\xff"s}},
      {prefix,
       std::nullopt,
       ListDESC,
       {prefix + "\xff"s, prefix + "a", prefix}},
      {prefix, prefix + "a", ListASC, {prefix + "\xff"s}},
      {prefix, prefix + "a", ListDESC, {prefix}},
      // The start key EmptyValue lies past this prefix: no bound.
      {prefix, ev, ListDESC, {prefix + "\xff"s, prefix + "a", prefix}},
      // A prefix of EmptyValue, continued below EmptyValue itself.
      {"FFFFFFFFempty", ev, ListDESC, {prefix + "\xff"s, prefix + "a", prefix}},
      {"FFFFFFFFempty", ev, ListASC, {ev + "x"}},
      // A start key before the prefix: nothing below it.
      {"G", ev, ListDESC, {}},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> key;
    if (c.key) key = *c.key;
    auto [values, err] = kv.List(c.prefix, key, 0, c.direction);
    ASSERT_FALSE(err);
    EXPECT_EQ(values, c.want)
        << c.prefix << " " << c.key.value_or("-") << " " << c.direction;
  }
  EXPECT_EQ(kv.PrefixCount(prefix), 3);
  EXPECT_EQ(kv.PrefixCount("FFFFFFFFempty"), 5);
}

TEST_F(MemKVTest, RollbackRestoresOldValues) {
  const auto before = kv_.Snapshot();
  kv_.Begin();
  ASSERT_FALSE(kv_.Set("a", "changed"));
  // The undo record already holds "v:a" from the write before. Recording "changed" over it would
  // make `Rollback` restore the wrong value.
  ASSERT_FALSE(kv_.Set("a", "twice"));
  ASSERT_FALSE(kv_.Set("b", ""));
  // Recorded as absent, so `Rollback` deletes it again.
  ASSERT_FALSE(kv_.Set("new", "x"));
  EXPECT_EQ(kv_.Get("a").value, "twice");
  kv_.Rollback();
  EXPECT_EQ(kv_.Snapshot(), before);

  kv_.Begin();
  ASSERT_FALSE(kv_.Set("new", "x"));
  ASSERT_FALSE(kv_.Commit());
  kv_.Rollback();  // nothing open: keeps the committed write
  EXPECT_EQ(kv_.Get("new").value, "x");
}

TEST(FaultyKVTest, HooksFailChosenCalls) {
  MemKV inner;
  FaultyKV kv(&inner);
  const Error boom = NewError("boom");
  // The first call takes the counter from 1 to 0 and passes; the second finds 0 and fails.
  kv.set_fault = FaultyKV::FailAfter(1, boom);
  EXPECT_FALSE(kv.Set("k1", "1"));
  EXPECT_TRUE(kv.Set("k2", "2") == boom);
  EXPECT_TRUE(inner.Get("k2").err == config::ErrNotFound);

  kv.get_fault = FaultyKV::FailPrefix("k1", boom);
  EXPECT_TRUE(kv.Get("k1").err == boom);
  // "k3" does not match the hook's prefix, so this error comes from the inner store.
  EXPECT_TRUE(kv.Get("k3").err == config::ErrNotFound);

  kv.list_fault = FaultyKV::FailPrefix("", boom);
  EXPECT_TRUE(kv.List("k", std::nullopt, 0, ListASC).err == boom);
  // `PrefixCount` has no hook and still reaches the inner store, where only "k1" was written.
  EXPECT_EQ(kv.PrefixCount("k"), 1);
}

// Exchange writes as Set does and hands back what the key held, both in
// the in-memory store's own one-walk form and in the interface's Get-then-
// Set form (reached through FaultyKV, which does not replace it).
TEST(MemKVExchangeTest, GivesTheOldValue) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;
    std::optional<std::string> old;
    std::optional<std::string> after;  // what Get then gives
  };
  const Case cases[] = {
      {"new key", "n", "1", std::nullopt, "1"},
      {"stored key", "s", "2", "old", "2"},
      {"delete stored", "s", "", "old", std::nullopt},
      {"delete absent", "n", "", std::nullopt, std::nullopt},
  };
  for (bool direct : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (direct ? " direct" : " via Get"));
      MemKV inner;
      ASSERT_FALSE(inner.Set("s", "old"));
      FaultyKV faulty(&inner);
      KV& kv = direct ? static_cast<KV&>(inner) : faulty;
      std::optional<std::string> old = "stale";
      ASSERT_FALSE(kv.Exchange(c.key, c.value, &old));
      EXPECT_EQ(old, c.old);
      auto [v, err] = inner.Get(c.key);
      if (c.after) {
        EXPECT_EQ(v, *c.after);
      } else {
        EXPECT_TRUE(err == config::ErrNotFound);
      }
      // The other key is untouched.
      EXPECT_EQ(inner.size(),
                (c.after ? 1u : 0u) + (c.key[0] == 'n' ? 1u : 0u));
    }
  }
}

TEST(MemKVExchangeTest, RollbackUndoesIt) {
  MemKV kv;
  ASSERT_FALSE(kv.Set("s", "old"));
  kv.Begin();
  std::optional<std::string> old;
  ASSERT_FALSE(kv.Exchange("s", "new", &old));
  EXPECT_EQ(old, "old");
  ASSERT_FALSE(kv.Exchange("s", "", &old));
  EXPECT_EQ(old, "new");
  ASSERT_FALSE(kv.Exchange("n", "x", &old));
  EXPECT_EQ(old, std::nullopt);
  kv.Rollback();
  EXPECT_EQ(kv.Snapshot(), (std::map<std::string, std::string>{{"s", "old"}}));
}

// A failed read writes nothing; a failed write still reports what was read.
TEST(MemKVExchangeTest, FailuresThroughTheInterfaceForm) {
  MemKV inner;
  ASSERT_FALSE(inner.Set("s", "old"));
  FaultyKV kv(&inner);
  const Error boom = NewError("boom");
  kv.get_fault = FaultyKV::FailPrefix("s", boom);
  std::optional<std::string> old;
  EXPECT_TRUE(kv.Exchange("s", "new", &old) == boom);
  EXPECT_EQ(old, std::nullopt);
  EXPECT_EQ(inner.Get("s").value, "old");
  kv.get_fault = nullptr;
  kv.set_fault = FaultyKV::FailPrefix("s", boom);
  EXPECT_TRUE(kv.Exchange("s", "new", &old) == boom);
  EXPECT_EQ(old, "old");
  EXPECT_EQ(inner.Get("s").value, "old");
}

// Random writes, deletions, commits and rollbacks against a plain map kept
// beside the store: the undo record must bring back exactly the entries a
// transaction found.
TEST(MemKVRandomTest, RollbackMatchesAModel) {
  std::mt19937 rng(20261226);
  MemKV kv;
  std::map<std::string, std::string> model, atBegin;
  bool open = false;
  const std::string longValue(33, 'L');
  for (int step = 0; step < 20000; ++step) {
    const int op = int(rng() % 100);
    if (op < 3) {
      kv.Begin();
      if (!open) atBegin = model;
      open = true;
    } else if (op < 5) {
      ASSERT_FALSE(kv.Commit());
      open = false;
    } else if (op < 7) {
      kv.Rollback();
      if (open) model = atBegin;
      open = false;
    } else {
      const std::string key =
          "key-with-a-shared-prefix:" + std::to_string(rng() % 64);
      std::string value;
      switch (rng() % 4) {
        case 0:
          break;  // deletes
        case 1:
          value = longValue + std::to_string(step);
          break;
        default:
          value = std::to_string(step);
      }
      if (rng() % 2 == 0) {
        ASSERT_FALSE(kv.Set(key, value));
      } else {
        std::optional<std::string> old;
        ASSERT_FALSE(kv.Exchange(key, value, &old));
        auto it = model.find(key);
        ASSERT_EQ(old, it == model.end()
                           ? std::nullopt
                           : std::optional<std::string>(it->second))
            << step;
      }
      if (value.empty()) {
        model.erase(key);
      } else {
        model[key] = value;
      }
    }
    if (step % 500 == 0) {
      ASSERT_EQ(kv.Snapshot(), model) << step;
    }
  }
  kv.Rollback();
  if (open) model = atBegin;
  EXPECT_EQ(kv.Snapshot(), model);
}

}  // namespace
}  // namespace quarnel::db
