/*
 * Pins the error's exact text and that another error with the same text does not compare equal to
 * it.
 */
#include "common/merkle/merkle.h"

#include <gtest/gtest.h>

namespace quarnel::merkle {
namespace {

TEST(MerkleTest, ErrHashStrSize) {
  EXPECT_EQ(ErrHashStrSize.message(), "max hash string length is 64 bytes");
  EXPECT_FALSE(ErrHashStrSize ==
               NewError("max hash string length is 64 bytes"));
}

}  // namespace
}  // namespace quarnel::merkle
