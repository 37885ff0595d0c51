/*
 * Checks the error values, the size report of the pointer table, the watch task and the generator.
 * The table tests share one process-wide table, so they fill it through a fixture that empties it
 * again afterwards.
 */
#include "common/common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace quarnel::common {
namespace {

TEST(CommonTest, ErrorValues) {
  EXPECT_EQ(ErrPointerNotFound.message(), "ErrPointerNotFound");
  EXPECT_EQ(ErrNetWorkDealy.message(), "ErrNetWorkDealy");
  // Errors compare by identity, not by text.
  EXPECT_FALSE(ErrPointerNotFound == NewError("ErrPointerNotFound"));
}

class PointerTableTest : public ::testing::Test {
 protected:
  void Fill(int n) {
    MutexLock lock(gloabalMu());
    globalPointerMap().clear();
    for (int i = 0; i < n; ++i) globalPointerMap()[i] = i;
  }
  // The watch task started below outlives its test; an empty table keeps it from writing more.
  void TearDown() override { Fill(0); }
};

TEST_F(PointerTableTest, ReportOnlyAboveTen) {
  Fill(0);
  EXPECT_EQ(PointerCountReport(), "");
  Fill(10);
  EXPECT_EQ(PointerCountReport(), "");
  Fill(11);
  EXPECT_EQ(PointerCountReport(), "<==>global pointer count =  11\n");
}

TEST_F(PointerTableTest, WatchWritesToItsStream) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The task runs for the life of the process, so its stream stays open.
  std::FILE* out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  Fill(12);
  StartPointerWatch(std::chrono::milliseconds(5), out);
  const std::string line = "<==>global pointer count =  12\n";
  std::string got(line.size(), '\0');
  size_t n = 0;
  // A pipe read may return part of the line, so reading goes on until one full line has arrived.
  while (n < got.size()) {
    ssize_t r = read(fds[0], got.data() + n, got.size() - n);
    ASSERT_GT(r, 0);
    n += static_cast<size_t>(r);
  }
  EXPECT_EQ(got, line);
}

TEST(CommonTest, GeneratorDraws) {
  int64_t a = random().Int63();
  EXPECT_GE(a, 0);
}

}  // namespace
}  // namespace quarnel::common
