/*
 * Checks that errors compare by identity and not by text, and that a Stop carries its message and
 * ends a guarded run with exit code 2.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/stop.h"

namespace quarnel {
namespace {

// The same text on purpose, so only identity can tell them apart.
const Error kErrA = NewError("same");
const Error kErrB = NewError("same");

TEST(ErrorTest, IdentityNotText) {
  EXPECT_EQ(kErrA, kErrA);
  EXPECT_NE(kErrA, kErrB);
  EXPECT_EQ(kErrA.message(), kErrB.message());
  // A copy shares the Rep, so it stays equal to the original.
  Error copy = kErrA;
  EXPECT_EQ(copy, kErrA);
}

TEST(ErrorTest, NilIsDistinct) {
  Error nil;
  EXPECT_TRUE(nil.ok());
  EXPECT_FALSE(nil);
  EXPECT_EQ(nil, Error(nullptr));
  EXPECT_NE(nil, kErrA);
  EXPECT_TRUE(kErrA);
  EXPECT_EQ(nil.message(), "");
  EXPECT_EQ(fmt::format("{}", nil), "<nil>");
}

TEST(ErrorTest, ErrorfIsFresh) {
  Error a = Errorf("bad {}", 1);
  Error b = Errorf("bad {}", 1);
  EXPECT_EQ(a.message(), "bad 1");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.code(), -1);
  EXPECT_EQ(NewCodedError(14, "x").code(), 14);
}

TEST(ErrorTest, ResultShape) {
  auto f = [](bool fail) -> Result<int> {
    if (fail) return {0, kErrA};
    return {7, nullptr};
  };
  auto [v, err] = f(false);
  EXPECT_EQ(v, 7);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(f(true).err, kErrA);
  EXPECT_FALSE(f(true).ok());
}

TEST(StopTest, CarriesMessage) {
  try {
    Panicf("name too long: {}", 101);
    // Reached only if Panicf returns instead of throwing.
    FAIL();
  } catch (const Stop& s) {
    EXPECT_EQ(s.message(), "name too long: 101");
  }
}

TEST(StopTest, RunGuardedExitsNonZero) {
  // Runs in a child process, so the exit does not end the test program.
  EXPECT_EXIT(RunGuarded([] { Panic("boom"); }), testing::ExitedWithCode(2),
              "panic: boom");
}

}  // namespace
}  // namespace quarnel
