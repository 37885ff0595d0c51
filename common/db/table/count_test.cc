#include "common/db/table/count.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/db/mem_kv.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::table {
namespace {

using testhex::Unhex;

TEST(CountTest, KeyAndLoading) {
  db::MemKV kv;
  Count c = NewCount("LODB-exchange", "depth-autoinc-", &kv);
  EXPECT_EQ(c.key(), "LODB-exchange-depth-autoinc-");
  // Never loaded: nothing to write.
  EXPECT_TRUE(c.Save().value.empty());
  // A missing key counts as 0.
  auto [n, err] = c.Get();
  ASSERT_FALSE(err);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c.Inc().value, 1);
  EXPECT_EQ(c.Inc().value, 2);
  EXPECT_EQ(c.Dec().value, 1);
  auto saved = c.Save().value;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].key(), "LODB-exchange-depth-autoinc-");
  EXPECT_EQ(saved[0].value(), Unhex("0801"));
}

TEST(CountTest, StoredValues) {
  struct Case {
    const char* what;
    std::string stored;
    int64_t want;
  };
  const Case cases[] = {
      {"300", Unhex("08ac02"), 300},
      {"-1", Unhex("08ffffffffffffffffff01"), -1},
      {"int64 max", Unhex("08ffffffffffffffff7f"), 9223372036854775807},
      // The lowest int64 is a value like any other, not "unloaded".
      {"int64 min", Unhex("0880808080808080808001"),
       std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    db::MemKV kv;
    ASSERT_FALSE(kv.Set("p-n", c.stored));
    Count count("p", "n", &kv);
    auto [n, err] = count.Get();
    ASSERT_FALSE(err) << c.what;
    EXPECT_EQ(n, c.want) << c.what;
    // Loaded once: later reads do not go to the store.
    ASSERT_FALSE(kv.Set("p-n", ""));
    EXPECT_EQ(count.Get().value, c.want) << c.what;
    EXPECT_EQ(count.Save().value.at(0).value(), c.stored) << c.what;
  }
}

TEST(CountTest, Failures) {
  db::MemKV kv;
  const Error down = NewError("store down");
  db::FaultyKV faulty(&kv);
  faulty.get_fault = db::FaultyKV::FailPrefix("", down);
  Count c("p", "n", &faulty);
  // A failed load changes nothing and is tried again next time.
  EXPECT_TRUE(c.Get().err == down);
  auto [n, err] = c.Inc();
  EXPECT_TRUE(err == down);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(c.Save().value.empty());
  faulty.get_fault = nullptr;
  EXPECT_EQ(c.Inc().value, 1);

  // A value that is not an Int64.
  ASSERT_FALSE(kv.Set("p-bad", Unhex("08")));
  Count bad("p", "bad", &kv);
  EXPECT_TRUE(bad.Get().err == codec::ErrUnexpectedEOF());

  // Set needs no store at all.
  faulty.get_fault = db::FaultyKV::FailPrefix("", down);
  Count set("p", "n", &faulty);
  set.Set(41);
  EXPECT_EQ(set.Inc().value, 42);
  EXPECT_EQ(set.Save().value.at(0).value(), Unhex("082a"));
}

TEST(CountTest, NoStoreIsAnError) {
  Count c("p", "n", nullptr);
  EXPECT_EQ(c.Get().err, config::ErrNotInited);
  EXPECT_EQ(c.Inc().err, config::ErrNotInited);
}

TEST(CountTest, StepsPastTheRangeFail) {
  db::MemKV kv;
  Count c("p", "n", &kv);
  c.Set(std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(c.Inc().err);
  EXPECT_EQ(c.Get().value, std::numeric_limits<int64_t>::max());
  c.Set(std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(c.Dec().err);
  EXPECT_EQ(c.Get().value, std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace quarnel::table
