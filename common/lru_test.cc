/*
 * Drives the cache first from one thread, through eviction, refresh and update, then from eight
 * threads at once, checking values and the size bound.
 */
#include "common/lru.h"

#include <gtest/gtest.h>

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
  c.Add("e", 5);  // a was used least recently now
  EXPECT_FALSE(c.Get(std::string_view("a")).has_value());
}

TEST(Lru, ConcurrentUseKeepsTheBound) {
  StringLruCache<std::string> c(100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 shares no factor with 300, so 300 successive steps visit 300 different keys, three
        // times the capacity, and the cache must end full.
        std::string k = std::to_string((i * 7 + t) % 300);
        if (auto v = c.Get(k)) {
          EXPECT_EQ(*v, "v" + k);
        } else {
          // Get and Add lock separately, so two threads can both miss k; the later Add then
          // updates in place.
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
