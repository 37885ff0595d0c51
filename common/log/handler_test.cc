/*
 * Drives the handlers with hand-built records and no logger, checking line output, error passing,
 * lazy evaluation, swapping, locking and the two descriptor helpers. Results are gathered by a
 * line collector or by small functions that capture local variables by reference, and are checked
 * once Log has returned. There is no shared fixture, so a test that compares a timestamp sets the
 * time zone itself.
 */
#include "common/log/handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log/test_util.h"

namespace quarnel::log {
namespace {

Record MakeRecord(std::vector<Value> ctx) {
  Record r;
  r.Time = testutil::FixedTime();
  r.Lvl = LvlInfo;
  r.Msg = "m";
  r.Ctx = std::move(ctx);
  return r;
}

TEST(HandlerTest, StreamHandlerWritesFormattedLines) {
  testutil::ScopedTz tz("UTC0");
  testutil::Lines lines;
  HandlerPtr h = StreamHandler(lines.writer(), LogfmtFormat());
  EXPECT_EQ(h->MaxLevel(), 4);
  Record r = MakeRecord({ToValue("k"), ToValue("v")});
  EXPECT_TRUE(h->Log(&r).ok());
  EXPECT_EQ(lines.get(),
            std::vector<std::string>{
                "t=2021-03-04T05:06:07+0000 lvl=info msg=m k=v\n"});
}

TEST(HandlerTest, WriteErrorIsReturned) {
  ::quarnel::Error failed = NewError("disk full");
  HandlerPtr h =
      StreamHandler([&](std::string_view) { return failed; }, LogfmtFormat());
  Record r = MakeRecord({});
  // The writer's own error must come back unchanged through the locking and lazy wrappers.
  EXPECT_EQ(h->Log(&r), failed);
}

TEST(HandlerTest, WrappersTakeTheLevelOfWhatTheyWrap) {
  // Level 2 differs from the default of 4, so a wrapper that ignored the inner level would be
  // noticed.
  HandlerPtr base = FuncHandler([](Record*) { return ::quarnel::Error(); }, 2);
  EXPECT_EQ(SyncHandler(base)->MaxLevel(), 2);
  EXPECT_EQ(LazyHandler(base)->MaxLevel(), 2);
  HandlerPtr sync = SyncHandler(base);
  base->SetMaxLevel(3);
  // Taken when made, not followed afterwards.
  EXPECT_EQ(sync->MaxLevel(), 2);
}

TEST(HandlerTest, LazyValuesAreEvaluated) {
  std::vector<Value> seen;
  HandlerPtr h = LazyHandler(FuncHandler([&](Record* r) {
    // Copies the context as the inner handler receives it, after evaluation.
    seen = r->Ctx;
    return ::quarnel::Error();
  }));
  int calls = 0;
  // The loop in LazyHandler visits indexes 1 and 3. Index 2 also holds a lazy, but in a key's
  // place, so it must come through untouched.
  Record r = MakeRecord({ToValue("a"), ToValue(Lazy([&] {
                           ++calls;
                           return 42;
                         })),
                         // Only values are evaluated, never keys.
                         ToValue(Lazy([] { return 1; })), ToValue(2)});
  // An error converts to true when it holds a failure, so false here means success.
  EXPECT_FALSE(h->Log(&r));
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(FormatValue(seen[1]), "42");
  EXPECT_NE(seen[2].lazy(), nullptr);
}

TEST(HandlerTest, BadLazyIsReportedOnce) {
  testutil::ScopedTz tz("UTC0");
  testutil::Lines lines;
  HandlerPtr h = StreamHandler(lines.writer(), LogfmtFormat());
  // Two values fail for different reasons, one by taking an argument and one by returning nothing,
  // while the third is good and must still be evaluated.
  Record r = MakeRecord({ToValue("a"), ToValue(Lazy([](int) { return 1; })),
                         ToValue("b"), ToValue(Lazy([] {})), ToValue("c"),
                         ToValue(Lazy([] { return "fine"; }))});
  EXPECT_FALSE(h->Log(&r));
  // What follows 0x is not pinned, so the line is checked in pieces: the start of each bad value,
  // then the exact end of the line.
  std::string line = lines.last();
  EXPECT_NE(line.find("a=\"INVALID_LAZY, func takes args: 0x"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("b=\"INVALID_LAZY, no func return val: 0x"),
            std::string::npos)
      << line;
  const std::string tail = " c=fine LOG_ERROR=\"bad lazy\"\n";
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

TEST(HandlerTest, SwapHandler) {
  int a = 0, b = 0;
  HandlerPtr ha = FuncHandler(
      [&](Record*) {
        ++a;
        return ::quarnel::Error();
      },
      1);
  HandlerPtr hb = FuncHandler(
      [&](Record*) {
        ++b;
        return ::quarnel::Error();
      },
      3);
  swapHandler s;
  Record r = MakeRecord({});
  EXPECT_TRUE(s.Log(&r).ok());  // empty: dropped
  EXPECT_EQ(s.MaxLevel(), 4);
  s.Swap(ha);
  EXPECT_EQ(s.Get(), ha);
  EXPECT_EQ(s.MaxLevel(), 1);
  EXPECT_FALSE(s.Log(&r));
  s.Swap(hb);
  EXPECT_FALSE(s.Log(&r));
  // The cell keeps no level of its own; this lands on hb, the handler it holds at the moment.
  s.SetMaxLevel(0);
  EXPECT_EQ(hb->MaxLevel(), 0);
  // Of the three records, the first met an empty cell, the second went to ha and the third to hb.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
}

TEST(HandlerTest, SyncHandlerKeepsLinesWhole) {
  std::string out;  // guarded by the handler's lock
  HandlerPtr h = StreamHandler(
      [&](std::string_view b) {
        // Written in two steps so an unlocked writer would interleave.
        out.append(b.substr(0, 3));
        std::this_thread::yield();
        out.append(b.substr(3));
        return ::quarnel::Error();
      },
      [](const Record& r) { return r.Msg + "\n"; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Record r;
        // Gives 11 bytes each time, as in "thread3-042": t stays below 8 and i below 200, so the
        // widths cannot grow. The size check below relies on this.
        r.Msg = fmt::format("thread{}-{:03}", t, i);
        EXPECT_FALSE(h->Log(&r));
      }
    });
  }
  // After the joins no writer is left, so out can be read without the lock.
  for (auto& th : threads) th.join();
  size_t count = 0;
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(pos, end - pos);
    EXPECT_EQ(line.size(), 11u) << line;
    EXPECT_EQ(line.substr(0, 6), "thread") << line;
    pos = end + 1;
    ++count;
  }
  // 8 threads of 200 records each.
  EXPECT_EQ(count, 1600u);
}

TEST(HandlerTest, FdWriter) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Writer w = FdWriter(fds[1]);
  EXPECT_TRUE(w("abc\n").ok());
  // Zeroed and larger than the 4 bytes read, so the text is null-terminated for the string made
  // from it.
  char buf[8] = {};
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf), "abc\n");
  close(fds[0]);
  close(fds[1]);
  // Descriptor -1 makes write fail with an errno other than EINTR, which ends the loop with an
  // error.
  EXPECT_FALSE(FdWriter(-1)("x").ok());
}

TEST(HandlerTest, IsTty) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(IsTty(fds[0]));
  EXPECT_FALSE(IsTty(fds[1]));
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(IsTty(-1));

  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  // The slave side can be opened only after grantpt and unlockpt have run on the master.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(IsTty(slave));
  close(slave);
  close(master);
}

}  // namespace
}  // namespace quarnel::log
