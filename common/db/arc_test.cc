#include "common/db/arc.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace quarnel::db {
namespace {

using Arc = ArcCache<std::string, int>;

std::unique_ptr<Arc> Make(int64_t size) {
  auto [cache, err] = Arc::New(size);
  EXPECT_FALSE(err);
  return std::move(cache);
}

TEST(ArcCacheTest, RefusesSizeBelowOne) {
  for (int64_t size : {0, -1, -1000}) {
    auto [cache, err] = Arc::New(size);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(err.message(), "Must provide a positive size");
  }
}

TEST(ArcCacheTest, GetAddReplaceRemovePurge) {
  auto c = Make(2);
  EXPECT_FALSE(c->Get("a"));
  c->Add("a", 1);
  c->Add("a", 2);
  EXPECT_EQ(c->Get("a"), 2);
  c->Add("b", 3);
  EXPECT_EQ(c->Len(), 2u);
  c->Remove("a");
  EXPECT_FALSE(c->Contains("a"));
  EXPECT_EQ(c->Len(), 1u);
  c->Purge();
  EXPECT_EQ(c->Len(), 0u);
  EXPECT_FALSE(c->Get("b"));
}

// A key used twice lives in the frequent list; a new key evicts the oldest
// key seen only once.
TEST(ArcCacheTest, EvictsRecentBeforeFrequent) {
  auto c = Make(2);
  c->Add("a", 1);
  c->Add("b", 2);
  ASSERT_TRUE(c->Get("a"));
  c->Add("c", 3);
  EXPECT_TRUE(c->Contains("a"));
  EXPECT_FALSE(c->Contains("b"));
  EXPECT_TRUE(c->Contains("c"));
  // b comes back while remembered as evicted from the recent list: the
  // recent side grows and the oldest frequent key (a) makes room.
  c->Add("b", 4);
  EXPECT_FALSE(c->Contains("a"));
  EXPECT_TRUE(c->Contains("c"));
  EXPECT_EQ(c->Get("b"), 4);
}

// A scan of keys seen once does not flush keys used often (where an LRU
// cache would keep only the scan's tail).
TEST(ArcCacheTest, ScanDoesNotFlushFrequentKeys) {
  auto c = Make(4);
  for (const char* k : {"hot1", "hot2"}) {
    c->Add(k, 1);
    ASSERT_TRUE(c->Get(k));
  }
  for (int i = 0; i < 100; ++i) c->Add("scan" + std::to_string(i), i);
  EXPECT_TRUE(c->Contains("hot1"));
  EXPECT_TRUE(c->Contains("hot2"));
  EXPECT_TRUE(c->Contains("scan99"));
  EXPECT_EQ(c->Len(), 4u);
}

// Under a random mix of operations the cache never holds more than its size
// and a resident key always has its last value.
TEST(ArcCacheTest, RandomOperationsKeepInvariants) {
  auto c = Make(8);
  std::map<std::string, int> last;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string k = "k" + std::to_string(rng() % 24);
    switch (rng() % 4) {
      case 0:
      case 1:
        c->Add(k, i);
        last[k] = i;
        break;
      case 2:
        if (auto v = c->Get(k)) {
          ASSERT_EQ(*v, last[k]) << k;
        }
        break;
      case 3:
        if (rng() % 8 == 0) c->Remove(k);
        break;
    }
    ASSERT_LE(c->Len(), 8u);
  }
}

}  // namespace
}  // namespace quarnel::db
