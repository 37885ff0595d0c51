#include "base/strings.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quarnel {
namespace {

TEST(Strings, CamelCase) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"groupCount", "GroupCount"},
      {"asset_exec", "AssetExec"},
      {"p2pversion", "P2Pversion"},
      // An "_" that is not before a lower-case letter stays.
      {"a_1", "A_1"},
      {"x__y", "X_Y"},
      {"a_B", "A_B"},
      {"_", "X"},
      {"_x", "XX"},
      {"1a", "1A"},
  };
  for (const Case& c : cases) EXPECT_EQ(CamelCase(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quarnel
