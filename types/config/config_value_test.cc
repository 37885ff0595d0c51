/*
 * Checks the integer rule and the value type's basic behaviour. The rule is a table of inputs and
 * results, with DebugString naming a failing row. The second test covers implicit construction,
 * typed access and equality.
 */
#include "types/config/config_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::config {
namespace {

TEST(ParseInt, Rule) {
  struct Case {
    ConfigValue v;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {int64_t{42}, 42},
      {int64_t{-7}, -7},
      {"0x1f00ffff", 520159231},
      {"0x1f2fffff", 523239423},
      {"0xFF", 255},
      {"0x0", 0},
      {"0x7fffffffffffffff", INT64_MAX},
      // 2^63 and above keep their 64 bits.
      {"0x8000000000000000", INT64_MIN},
      {"0xffffffffffffffff", -1},
      {"0x0000000000000000001", 1},
      {"0x10000000000000000", 0},  // does not fit in 64 bits
      {"0x", 0},
      {"0xg1", 0},
      {"0x-1", 0},
      {"0X1f", 0},  // only a lower-case x
      {"100", 0},   // decimal texts are not read
      {"x", 0},
      {"", 0},
      {1.5, 0},
      {true, 0},
      {ConfigValue(), 0},
      {ConfigList{int64_t{1}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInt(c.v), c.want) << c.v.DebugString();
  }
}

TEST(ConfigValue, KindsAndEquality) {
  ConfigValue i = 5;
  // Needs the const char* constructor; without it the pointer would convert to bool.
  ConfigValue s = "abc";
  ConfigValue b = false;
  ASSERT_NE(i.AsInt(), nullptr);
  EXPECT_EQ(*i.AsInt(), 5);
  ASSERT_NE(s.AsString(), nullptr);
  EXPECT_EQ(*s.AsString(), "abc");
  ASSERT_NE(b.AsBool(), nullptr);
  EXPECT_FALSE(*b.AsBool());
  EXPECT_EQ(s.AsInt(), nullptr);
  EXPECT_TRUE(ConfigValue().is_nil());

  ConfigValue list = ConfigList{"a", int64_t{1}, ConfigTable{{"k", true}}};
  // Built separately, so the two lists share no pointer and are equal only by content, down to the
  // nested table.
  ConfigValue same = ConfigList{"a", int64_t{1}, ConfigTable{{"k", true}}};
  ConfigValue other = ConfigList{"a", int64_t{2}};
  EXPECT_EQ(list, same);
  EXPECT_FALSE(list == other);
  // The same number in different kinds is not equal, because the kind is compared first.
  EXPECT_FALSE(ConfigValue(int64_t{1}) == ConfigValue(1.0));
  EXPECT_EQ(list.DebugString(), "[\"a\" 1 map[k:true]]");
}

}  // namespace
}  // namespace quarnel::config
