/*
 * Checks the cache's rules from outside: the order in which entries are evicted, the bound on key
 * size, and the entry count under concurrent use. Each test builds its own cache, and the hash of
 * the second one counts bytes, so skipped hashing can be observed directly.
 */
#include "common/lru.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarnel::common {
namespace {

TEST(Lru, EvictsLeastRecentlyUsed) {
  StringLruCache<int> c(3);
  c.Add("a", 1);
  c.Add("b", 2);
  c.Add("c", 3);
  EXPECT_EQ(c.Get(std::string_view("a")), 1);  // a is now the newest
  c.Add("d", 4);                               // evicts b
  EXPECT_FALSE(c.Get(std::string_view("b")).has_value());
  EXPECT_EQ(c.Get(std::string_view("a")), 1);
  EXPECT_EQ(c.Get(std::string_view("c")), 3);
  EXPECT_EQ(c.Get(std::string_view("d")), 4);
  EXPECT_EQ(c.Len(), 3u);
  c.Add("c", 30);  // update, no growth
  EXPECT_EQ(c.Len(), 3u);
  EXPECT_EQ(c.Get(std::string_view("c")), 30);
  // The reads of a, c and d followed by the update of c leave the order c, d, a, so the fourth
  // entry pushes out a.
  c.Add("e", 5);  // a was used least recently now
  EXPECT_FALSE(c.Get(std::string_view("a")).has_value());
}

// Counts the bytes it hashes.
struct CountingHash {
  using is_transparent = void;
  static inline size_t hashed = 0;
  size_t operator()(std::string_view s) const {
    hashed += s.size();
    return std::hash<std::string_view>()(s);
  }
};

TEST(Lru, KeysAboveTheBoundAreNeitherHashedNorKept) {
  LruCache<std::string, int, CountingHash, std::equal_to<>> c(4, 8);
  EXPECT_EQ(c.MaxKey(), 8u);
  const std::string big(1 << 20, 'k');
  // The counter is static and shared by every CountingHash, so it is zeroed just before the calls
  // it measures.
  CountingHash::hashed = 0;
  EXPECT_FALSE(c.Get(std::string_view(big)).has_value());
  c.Add(big, 1);
  EXPECT_FALSE(c.Get(std::string_view(big)).has_value());
  EXPECT_EQ(CountingHash::hashed, 0u);
  EXPECT_EQ(c.Len(), 0u);
  // A key of exactly the bound is kept.
  c.Add("12345678", 2);
  EXPECT_EQ(c.Get(std::string_view("12345678")), 2);
  EXPECT_EQ(c.Len(), 1u);
  // Without a bound every key is taken.
  StringLruCache<int> open(2);
  open.Add(big, 3);
  EXPECT_EQ(open.Get(std::string_view(big)), 3);
}

TEST(Lru, ConcurrentUseKeepsTheBound) {
  StringLruCache<std::string> c(100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 and 300 share no factor, so each thread's 2000 steps reach all 300 keys and the cache
        // must end full. Two threads may miss the same key; the later Add then rewrites an equal
        // value.
        std::string k = std::to_string((i * 7 + t) % 300);
        if (auto v = c.Get(k)) {
          EXPECT_EQ(*v, "v" + k);
        } else {
          c.Add(k, "v" + k);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(c.Len(), 100u);
}

}  // namespace
}  // namespace quarnel::common
