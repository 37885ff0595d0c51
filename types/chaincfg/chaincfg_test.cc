/*
 * Takes one name through the shared table: absent, registered, then refused as a duplicate with
 * the first text kept.
 */
#include "types/chaincfg/chaincfg.h"

#include <gtest/gtest.h>

#include "base/stop.h"

namespace quarnel::chaincfg {
namespace {

TEST(ChainCfg, RegisterLoadAndDuplicate) {
  EXPECT_EQ(Load("nothing"), "");
  // The entry stays for the whole process, so this name can be registered just once.
  Register("unit", "Title=\"unit\"");
  EXPECT_EQ(Load("unit"), "Title=\"unit\"");
  EXPECT_EQ(All().count("unit"), 1u);
  try {
    Register("unit", "x");
    FAIL() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.message(), "chaincfg: config unit registered twice");
  }
  EXPECT_EQ(Load("unit"), "Title=\"unit\"");
}

}  // namespace
}  // namespace quarnel::chaincfg
