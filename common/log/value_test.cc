/*
 * Tests the text forms of log values, lazy evaluation and stack trimming. Most tests run a table
 * of inputs and expected texts, with a trace per row so that a failure shows which row broke.
 * Inputs go through ToValue first, so the tables check the conversion along with the printing. The
 * time test changes TZ for the whole process and relies on ScopedTz to put it back. Addresses
 * differ from run to run, so tests that meet them compare prefixes or values taken from the same
 * object.
 */
#include "common/log/value.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "base/stop.h"
#include "common/log/test_util.h"
#include "types/codec/codec.h"

namespace quarnel::log {
namespace {

TEST(LvlTest, Text) {
  EXPECT_EQ(String(LvlCrit), "crit");
  EXPECT_EQ(String(LvlError), "eror");
  EXPECT_EQ(String(LvlWarn), "warn");
  EXPECT_EQ(String(LvlInfo), "info");
  EXPECT_EQ(String(LvlDebug), "dbug");
  // 5 is one past LvlDebug, and -1 below is one before LvlCrit. The stop arrives as a thrown Stop,
  // so the message can be read; without a throw, FAIL ends the test.
  try {
    String(static_cast<Lvl>(5));
    FAIL() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.message(), "bad level");
  }
  EXPECT_THROW(String(static_cast<Lvl>(-1)), Stop);
}

TEST(EscapeTest, Table) {
  struct Case {
    std::string in, out;
  };
  // Texts holding a NUL are built with an explicit length, since a plain literal would end at it.
  // Control bytes such as 0x01 get quotes but stay raw, while 0x7f lies above the space and is
  // left alone.
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"types", "types"},
      {"hello world", "\"hello world\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      // A backslash alone needs escapes but no quotes.
      {"a\\b", "a\\\\b"},
      {"a\tb", "\"a\\tb\""},
      {"line\nnext", "\"line\\nnext\""},
      {"cr\r", "\"cr\\r\""},
      {std::string("nul\0", 4), std::string("\"nul\0\"", 6)},
      {"\x01", "\"\x01\""},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      // Invalid UTF-8 stays raw when nothing else needs escaping ...
      {"\xff\xfe", "\xff\xfe"},
      // ... and becomes U+FFFD when the text is rebuilt.
      {"\xff x", "\"\xef\xbf\xbd x\""},
      {"\xc3 x", "\"\xef\xbf\xbd x\""},
      // A surrogate encoded in UTF-8 is invalid: three replacement chars.
      {"\xed\xa0\x80 ", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \""},
      // A genuine U+FFFD is kept.
      {"\xef\xbf\xbd ", "\"\xef\xbf\xbd \""},
      {"\xf0\x9f\x98\x80=", "\"\xf0\x9f\x98\x80=\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeString(c.in), c.out);
  }
}

TEST(FormatValueTest, Table) {
  struct Case {
    Value v;
    std::string out;
  };
  // The same value can read differently alone and in a list: 2.5 gives 2.500 but [2.5], and an
  // empty Error gives nil but <nil>. A list is quoted only if its text needs it, so [1 2] is and
  // [] is not. The enum number 9 has no name and falls back to its digits.
  const Case cases[] = {
      {ToValue(true), "true"},
      {ToValue(false), "false"},
      {ToValue(2.5), "2.500"},
      {ToValue(1.5), "1.500"},
      {ToValue(0.1f), "0.100"},
      {ToValue(-0.0005), "-0.001"},
      {ToValue(1e20), "100000000000000000000.000"},
      {ToValue(std::nan("")), "NaN"},
      {ToValue(std::numeric_limits<double>::infinity()), "+Inf"},
      {ToValue(-std::numeric_limits<double>::infinity()), "-Inf"},
      {ToValue(nullptr), "nil"},
      {ToValue(static_cast<const char*>(nullptr)), "nil"},
      {ToValue(Error()), "nil"},
      {ToValue(NewError("boom")), "boom"},
      {ToValue(NewError("went wrong")), "\"went wrong\""},
      {ToValue(""), ""},
      {[] {
         // There is no NUL to stop at, so the length of the array must bound the read.
         const char unterminated[3] = {'a', 'b', 'c'};
         return ToValue(unterminated);
       }(),
       "abc"},
      {[] {
         // The rest of the array is filled with NULs, and the text has to end at the first of
         // them.
         char padded[8] = "ab";
         return ToValue(padded);
       }(),
       "ab"},
      {ToValue(std::string("v")), "v"},
      {ToValue(std::string_view("a\\b")), "a\\\\b"},
      {ToValue("tab\there"), "\"tab\\there\""},
      {ToValue(-7), "-7"},
      {ToValue(static_cast<int8_t>(-128)), "-128"},
      {ToValue(static_cast<uint8_t>(255)), "255"},
      {ToValue(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {ToValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {ToValue(LvlWarn), "warn"},
      {ToValue(std::vector<int>{1, 2}), "\"[1 2]\""},
      {ToValue(std::vector<std::string>{"a", "b=c"}), "\"[a b=c]\""},
      {ToValue(std::vector<int>{}), "[]"},
      {ToValue(std::vector<Error>{NewError("x"), Error()}), "\"[x <nil>]\""},
      {ToValue(std::vector<double>{2.5}), "[2.5]"},
      {ToValue(std::chrono::milliseconds(1500)), "1.5s"},
      {ToValue(Ctx{{"a", ToValue(1)}, {"b", ToValue("x")}}),
       "\"map[a:1 b:x]\""},
      {ToValue(google::protobuf::NULL_VALUE), "NULL_VALUE"},
      {ToValue(static_cast<google::protobuf::NullValue>(9)), "9"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Rows are traced by index because the input is a Value, not a text.
    SCOPED_TRACE(i);
    EXPECT_EQ(FormatValue(cases[i].v), cases[i].out);
  }
}

TEST(FormatValueTest, Records) {
  const google::protobuf::Int64Value* none = nullptr;
  // A null record is held as Shown with the text <nil>, so it does not print as the plain nil of
  // an empty Value.
  EXPECT_EQ(FormatValue(ToValue(none)), "<nil>");
  google::protobuf::Int64Value v;
  v.set_value(5);
  // The compact text form, escaped like any text.
  const std::string want = EscapeString(codec::String(&v));
  // The expected text comes from the same codec as the result, so this line ties it to a known
  // field and value.
  EXPECT_NE(want.find("value:5"), std::string::npos) << want;
  EXPECT_EQ(FormatValue(ToValue(v)), want);
  EXPECT_EQ(FormatValue(ToValue(&v)), want);
  // An empty smart pointer hands over null and must read like the null raw pointer above.
  std::shared_ptr<google::protobuf::Int64Value> sp;
  EXPECT_EQ(FormatValue(ToValue(sp)), "<nil>");
  auto up = std::make_unique<google::protobuf::Int64Value>(v);
  EXPECT_EQ(FormatValue(ToValue(up)), FormatValue(ToValue(v)));
  // A record is not text, so it is no valid key.
  EXPECT_EQ(ToValue(v).text(), nullptr);
}

TEST(FormatValueTest, Time) {
  struct Case {
    const char* tz;
    std::string out;
  };
  // In a POSIX TZ text the sign counts westwards, so IST-05:30 prints as +0530 and BRT+3 as -0300.
  // The last row also moves the date back: 05:06 less 11 hours is 18:06 the day before.
  const Case cases[] = {
      {"UTC0", "2021-03-04T05:06:07+0000"},
      {"IST-05:30", "2021-03-04T10:36:07+0530"},
      {"BRT+3", "2021-03-04T02:06:07-0300"},
      {"XYZ+11", "2021-03-03T18:06:07-1100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    // Destroyed at the end of each round, so every row starts from the original TZ.
    testutil::ScopedTz tz(c.tz);
    EXPECT_EQ(FormatValue(ToValue(testutil::FixedTime())), c.out);
  }
  testutil::ScopedTz tz("UTC0");
  // The default form adds the zone name and a trimmed fraction: 250 ms print as .25.
  EXPECT_EQ(DefaultText(ToValue(testutil::FixedTime() +
                                std::chrono::milliseconds(250))),
            "2021-03-04 05:06:07.25 +0000 UTC");
}

TEST(FormatDurationTest, Table) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    std::string out;
  };
  // 999 and 1000 lie on either side of the step from ns to µs. The last row is the lowest int64,
  // whose size is 9223372036.854775808 seconds, or 2562047 hours, 47 minutes and the rest.
  const Case cases[] = {
      {0, "0s"},
      {5, "5ns"},
      {999, "999ns"},
      {1000, "1\xc2\xb5s"},
      {1500, "1.5\xc2\xb5s"},
      {100000000, "100ms"},
      {1234567, "1.234567ms"},
      {1500000000, "1.5s"},
      {123500000000, "2m3.5s"},
      {3600000000000, "1h0m0s"},
      {-1500000000, "-1.5s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.out);
  }
}

// A plain function reaches Lazy as a pointer, and then the address shown is the function's own,
// not that of a stored copy.
int TakesArg(int x) { return x; }

TEST(LazyTest, Eval) {
  Value v;
  EXPECT_TRUE(Lazy([] { return 5; }).Eval(&v));
  EXPECT_EQ(FormatValue(v), "5");

  EXPECT_TRUE(Lazy([] { return std::make_tuple(1, "a"); }).Eval(&v));
  EXPECT_EQ(FormatValue(v), "\"[1 a]\"");

  // A tuple of one element is unwrapped, so the text has no brackets, unlike the pair above.
  EXPECT_TRUE(
      Lazy([] { return std::make_tuple(std::string("one")); }).Eval(&v));
  EXPECT_EQ(FormatValue(v), "one");

  struct Case {
    Lazy lazy;
    std::string prefix;
  };
  // Functions are reported with an address, which is why the expected texts stop at 0x. Things
  // that are not functions are reported by their own default text, so those rows can name it in
  // full.
  const Case cases[] = {
      {Lazy([](int x) { return x; }), "INVALID_LAZY, func takes args: 0x"},
      {Lazy(&TakesArg), "INVALID_LAZY, func takes args: 0x"},
      {Lazy([] {}), "INVALID_LAZY, no func return val: 0x"},
      {Lazy([] { return std::tuple<>(); }),
       "INVALID_LAZY, no func return val: 0x"},
      {Lazy(5), "INVALID_LAZY, not func: 5"},
      {Lazy(std::string("abc")), "INVALID_LAZY, not func: abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Value out;
    EXPECT_FALSE(c.lazy.Eval(&out));
    // The failure must be held as an Error and not as plain text; the ASSERT also keeps a null
    // pointer from being used on the next line.
    const auto* err = std::get_if<Error>(&out.rep());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->message().substr(0, c.prefix.size()), c.prefix);
  }
  // The function's address is its text form.
  EXPECT_EQ(Lazy(&TakesArg).fn_address(),
            reinterpret_cast<const void*>(&TakesArg));
}

TEST(LazyTest, UnevaluatedText) {
  // Kept in a variable because a second Lazy would store its own copy of the function at another
  // address. The text shows that address and not 1, so formatting has not run the function.
  Lazy l([] { return 1; });
  EXPECT_EQ(FormatValue(ToValue(l)), fmt::format("{{Fn:{}}}", l.fn_address()));
}

// Inlining this would remove a frame between the test body and Trace.
[[gnu::noinline]] CallStack Inner() { return CallStack::Trace(); }

TEST(CallStackTest, Trim) {
  CallStack cs = Inner();
  // Ends the test before frames 0 and 1 are indexed in a stack too short to have them.
  ASSERT_GE(cs.frames().size(), 2u);
  // Frame 0 is inside Inner; cutting at frame 1 starts the stack there.
  CallStack cut = cs.TrimBelow(cs.frames()[1]);
  EXPECT_EQ(cut.frames().size(), cs.frames().size() - 1);
  EXPECT_EQ(cut.frames()[0], cs.frames()[1]);
  // A call that is not in the stack leaves it whole.
  EXPECT_EQ(cs.TrimBelow(nullptr).frames().size(), cs.frames().size());
  CallStack rt = cs.TrimRuntime();
  // Process start-up (libc and the entry frame) is cut off, the test's own
  // frames are kept.
  EXPECT_LE(rt.frames().size() + 2, cs.frames().size());
  // Guards against cutting too much: the test framework's frames lie between the test body and
  // process start, and they must survive.
  EXPECT_GT(rt.frames().size(), 3u);
  // Trimming works from the outer end only, so the innermost frame stays the same.
  EXPECT_EQ(rt.frames()[0], cs.frames()[0]);
  // Names and offsets depend on the build, so only the brackets are checked.
  std::string text = rt.String();
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
}

}  // namespace
}  // namespace quarnel::log
