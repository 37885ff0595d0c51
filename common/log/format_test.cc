/*
 * Compares the logfmt and terminal formatters' output, byte for byte, with text spelt out here.
 * Records are built by hand and handed straight to a formatter, so items that a logger would first
 * have normalised, such as an odd count, arrive as they are. A fixed time in each record and a
 * zone fixed by the fixture are what let the expected lines contain whole timestamps.
 */
#include "common/log/format.h"

#include <gtest/gtest.h>

#include <string>

#include "base/stop.h"
#include "common/log/test_util.h"

namespace quarnel::log {
namespace {

// KeyNames stays at its defaults, which is why expected lines open with t, lvl and msg; a test
// that wants other names sets them on the returned record.
Record MakeRecord(Lvl l, std::string msg, std::vector<Value> ctx) {
  Record r;
  r.Time = testutil::FixedTime();
  r.Lvl = l;
  r.Msg = std::move(msg);
  r.Ctx = std::move(ctx);
  return r;
}

class FormatTest : public ::testing::Test {
 protected:
  // POSIX zone strings count hours west of Greenwich, so the minus sign means ahead of UTC:
  // 05:06:07 UTC prints as 10:36:07+0530.
  testutil::ScopedTz tz_{"IST-05:30"};
};

TEST_F(FormatTest, Logfmt) {
  Record r = MakeRecord(
      LvlInfo, "hello world",
      {ToValue("module"), ToValue("types"), ToValue("k"), ToValue("v")});
  EXPECT_EQ(LogfmtFormat()(r),
            "t=2021-03-04T10:36:07+0530 lvl=info msg=\"hello world\" "
            "module=types k=v\n");
}

TEST_F(FormatTest, LogfmtLevelsAndNoItems) {
  // Indexed by level number, so the loop also pins the numbering: 0 is crit, 4 is dbug.
  const char* names[] = {"crit", "eror", "warn", "info", "dbug"};
  for (int l = 0; l <= 4; ++l) {
    Record r = MakeRecord(static_cast<Lvl>(l), "m", {});
    EXPECT_EQ(
        LogfmtFormat()(r),
        std::string("t=2021-03-04T10:36:07+0530 lvl=") + names[l] + " msg=m\n");
  }
}

TEST_F(FormatTest, LogfmtKeyNames) {
  Record r = MakeRecord(LvlWarn, "", {});
  r.KeyNames.Time = "time";
  r.KeyNames.Lvl = "level";
  r.KeyNames.Msg = "message";
  EXPECT_EQ(LogfmtFormat()(r),
            "time=2021-03-04T10:36:07+0530 level=warn message=\n");
}

TEST_F(FormatTest, BadKey) {
  // The bad key 7 is printed as the value of LOG_ERROR and its own value "v" is lost; the next
  // pair is then read as usual.
  Record r = MakeRecord(LvlInfo, "m",
                        {ToValue(7), ToValue("v"), ToValue("k"), ToValue(1)});
  EXPECT_EQ(LogfmtFormat()(r),
            "t=2021-03-04T10:36:07+0530 lvl=info msg=m "
            "LOG_ERROR=7 k=1\n");
  // A key that is the text form of an object is no text either.
  Record r2 = MakeRecord(LvlInfo, "m", {ToValue(NewError("a b")), ToValue(1)});
  EXPECT_EQ(LogfmtFormat()(r2),
            "t=2021-03-04T10:36:07+0530 lvl=info msg=m "
            "LOG_ERROR=\"a b\"\n");
  // Keys are written unchanged, even when they hold blanks.
  Record r3 = MakeRecord(LvlInfo, "m", {ToValue("a key"), ToValue(1)});
  EXPECT_EQ(LogfmtFormat()(r3),
            "t=2021-03-04T10:36:07+0530 lvl=info msg=m a key=1\n");
}

TEST_F(FormatTest, RecordWithOddItemsGivesNil) {
  // With no logger to normalise the items, the formatter itself supplies nil, and adds no error
  // report.
  Record r = MakeRecord(LvlInfo, "m", {ToValue("k")});
  EXPECT_EQ(LogfmtFormat()(r),
            "t=2021-03-04T10:36:07+0530 lvl=info msg=m k=nil\n");
}

TEST_F(FormatTest, BadLevelStops) {
  Record r = MakeRecord(static_cast<Lvl>(9), "m", {});
  EXPECT_THROW(LogfmtFormat()(r), Stop);
  EXPECT_THROW(TerminalFormat()(r), Stop);
}

TEST_F(FormatTest, Terminal) {
  Record r = MakeRecord(LvlInfo, "hello", {ToValue("k"), ToValue("v")});
  // The message is padded to 40 bytes and then followed by one blank: 5 bytes of "hello", that
  // blank, and 35 of padding.
  EXPECT_EQ(TerminalFormat()(r), "\x1b[32mINFO\x1b[0m[03-04|10:36:07] hello " +
                                     std::string(35, ' ') +
                                     "\x1b[32mk\x1b[0m=v\n");
}

TEST_F(FormatTest, TerminalColoursAndPadding) {
  struct Case {
    Lvl l;
    const char* text;
    int colour;
  };
  // ANSI foreground codes: 35 magenta, 31 red, 33 yellow, 32 green, 36 cyan.
  const Case cases[] = {{LvlCrit, "CRIT", 35},
                        {LvlError, "EROR", 31},
                        {LvlWarn, "WARN", 33},
                        {LvlInfo, "INFO", 32},
                        {LvlDebug, "DBUG", 36}};
  const std::string msg40(40, 'm');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string head =
        fmt::format("\x1b[{}m{}\x1b[0m[03-04|10:36:07] ", c.colour, c.text);
    // No items: one blank after the message, no padding.
    EXPECT_EQ(TerminalFormat()(MakeRecord(c.l, "hi", {})), head + "hi \n");
    // 40 bytes or more: no padding.
    EXPECT_EQ(
        TerminalFormat()(MakeRecord(
            c.l, msg40,
            {ToValue("a"), ToValue("b c"), ToValue("d"), ToValue(1)})),
        head + msg40 +
            fmt::format(" \x1b[{0}ma\x1b[0m=\"b c\" \x1b[{0}md\x1b[0m=1\n",
                        c.colour));
  }
  // 39 bytes: one extra blank. The message is written unescaped.
  std::string msg39 = "a \"quoted\" message" + std::string(21, '.');
  // Guards the sum: 18 bytes of text and 21 dots make 39, one short of the width.
  ASSERT_EQ(msg39.size(), 39u);
  EXPECT_EQ(
      TerminalFormat()(MakeRecord(LvlInfo, msg39, {ToValue("k"), ToValue(1)})),
      "\x1b[32mINFO\x1b[0m[03-04|10:36:07] " + msg39 +
          "  \x1b[32mk\x1b[0m=1\n");
  // A bad key is coloured like any other.
  EXPECT_EQ(TerminalFormat()(MakeRecord(LvlWarn, std::string(45, 'x'),
                                        {ToValue(3), ToValue(4)})),
            "\x1b[33mWARN\x1b[0m[03-04|10:36:07] " + std::string(45, 'x') +
                " \x1b[33mLOG_ERROR\x1b[0m=3\n");
}

}  // namespace
}  // namespace quarnel::log
