/*
 * Pins down the JSON tokenizer's contract by exact results: the raw text that scanning returns,
 * the wording of its errors, and the bytes that decoding and writing give. The cases follow a
 * value's path, from scanning and splitting through reading strings and numbers to writing them
 * back and laying out objects. Most tests walk a table of inputs and expected results, and name
 * the failing input in the assertion message. Error texts are compared whole, so rewording a
 * message in the tokenizer breaks tests here.
 */
#include "types/jsonpb/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quarnel::jsonpb::json {
namespace {

// Whitespace before the value is dropped while whitespace inside it stays, so "[ ]" and "[]"
// remain distinct. Scanning also stops without judging what follows: "5x" gives "5" and leaves the
// x to the caller. Bytes that are not valid UTF-8 pass through a string untouched, since only
// DecodeString replaces them.
TEST(JsonTextTest, ScanKeepsRawText) {
  struct Case {
    std::string in;
    std::string raw;
  };
  for (const Case& c : std::vector<Case>{
           {"  {\"a\" : [ 1 , 2 ] }  tail", "{\"a\" : [ 1 , 2 ] }"},
           {"[ ]", "[ ]"},
           {"[]x", "[]"},
           {"5x", "5"},
           {"-0.5e+3,", "-0.5e+3"},
           {"\"a\\\"b\" \"c\"", "\"a\\\"b\""},
           {"true false", "true"},
           {"null]", "null"},
           {"\"\xff\xfe\"", "\"\xff\xfe\""},
       }) {
    size_t pos = 0;
    auto [raw, err] = ScanValue(c.in, &pos);
    ASSERT_TRUE(err.ok()) << c.in << ": " << err.message();
    EXPECT_EQ(raw, c.raw) << c.in;
  }
}

// Two kinds of ending are told apart. Input with no value at all gives "EOF", which lets a stream
// reader stop normally, while a value that has begun and is cut short, such as "[1," or "1.",
// gives "unexpected end of JSON input".
TEST(JsonTextTest, ScanErrors) {
  struct Case {
    std::string in;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"", "EOF"},
           {" ", "EOF"},
           {"[1,", "unexpected end of JSON input"},
           {"\"abc", "unexpected end of JSON input"},
           {"\"\\u12", "unexpected end of JSON input"},
           {"-", "unexpected end of JSON input"},
           {"1.", "unexpected end of JSON input"},
           {"[1,]", "invalid character ']' looking for beginning of value"},
           {"[1 2]", "invalid character '2' after array element"},
           {"{1:2}",
            "invalid character '1' looking for beginning of object key string"},
           {"{\"a\":1 \"b\":2}",
            "invalid character '\"' after object key:value pair"},
           {"-a", "invalid character 'a' in numeric literal"},
           {"1.e5",
            "invalid character 'e' after decimal point in numeric literal"},
           {"1e+", "unexpected end of JSON input"},
           {"1ex", "invalid character 'x' in exponent of numeric literal"},
           {"\"\\u12g4\"",
            "invalid character 'g' in \\u hexadecimal character escape"},
           {"\"\t\"", "invalid character '\\x09' in string literal"},
           {"tRue", "invalid character 'R' in literal true (expecting 'r')"},
           {"'a'", "invalid character '\\'' looking for beginning of value"},
       }) {
    size_t pos = 0;
    EXPECT_EQ(ScanValue(c.in, &pos).err.message(), c.err) << c.in;
  }
}

TEST(JsonTextTest, DepthLimit) {
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  size_t pos = 0;
  EXPECT_TRUE(ScanValue(ok, &pos).err.ok());
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  // The first scan left pos at 400, past its 200 opening and 200 closing brackets. Without the
  // reset the second scan would start near the end of its 402 characters, at a closing bracket,
  // and fail with another message.
  pos = 0;
  EXPECT_EQ(ScanValue(deep, &pos).err.message(),
            "JSON nested deeper than 200 levels");
}

TEST(JsonTextTest, ParseWholeRefusesTrailingText) {
  EXPECT_EQ(ParseWhole(" 5 ").value, "5");
  EXPECT_EQ(ParseWhole("5 6").err.message(),
            "invalid character '6' after top-level value");
  // Unlike ScanValue, which reports "EOF" for empty input, ParseWhole needs a value and so calls
  // this a premature end.
  EXPECT_EQ(ParseWhole("").err.message(), "unexpected end of JSON input");
}

// Names are compared after decoding, so the third member, written with an escape for b, becomes
// "ab" and is distinct from "a". The raw string literal hands that escape to the tokenizer
// unresolved. The repeated "a" keeps its first place in the order although its value comes from
// the end of the object.
TEST(JsonTextTest, SplitObject) {
  auto [members, err] =
      SplitObject(R"({ "a" : [ ] , "b":1, "a\u0062":2, "a":"x" })", "t");
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "a");
  EXPECT_EQ(members[0].raw, "\"x\"");  // the last of two values wins
  EXPECT_EQ(members[1].name, "b");
  EXPECT_EQ(members[1].raw, "1");
  EXPECT_EQ(members[2].name, "ab");
  EXPECT_TRUE(SplitObject("null", "t").value.empty());
  EXPECT_EQ(SplitObject("[]", "types.X").err.message(),
            "cannot read JSON array into types.X");
  // A mismatch for a number quotes its text, while one for an array or object names just the kind.
  EXPECT_EQ(SplitObject("-1.5", "types.X").err.message(),
            "cannot read JSON number -1.5 into types.X");
}

// The last element is a string holding a closing bracket, which must not end the array. Whitespace
// around elements is dropped, but "[ ]" keeps its own.
TEST(JsonTextTest, SplitArray) {
  auto [elems, err] = SplitArray(R"([ [ ] , {"a":[1]} ,null,"]"])", "t");
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_EQ(elems.size(), 4u);
  EXPECT_EQ(elems[0], "[ ]");
  EXPECT_EQ(elems[1], R"({"a":[1]})");
  EXPECT_EQ(elems[2], "null");
  EXPECT_EQ(elems[3], R"("]")");
  EXPECT_TRUE(SplitArray("[]", "t").value.empty());
  EXPECT_EQ(SplitArray("{}", "list").err.message(),
            "cannot read JSON object into list");
}

// A surrogate pair joins into one rune: for d83d and de00, 0x10000 + (0x3d << 10) + 0x200 is
// 0x1f600, four bytes in UTF-8. A high surrogate followed by an ordinary escape gives U+FFFD and
// then that escape's own character, so the second escape is not swallowed. Invalid bytes are
// replaced one by one, which is why the truncated e2 82 yields two replacements.
TEST(JsonTextTest, DecodeString) {
  struct Case {
    std::string raw;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {R"("")", ""},
           {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
           {R"("\u0000")", std::string(1, '\0')},
           {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
           {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
           {R"("\ude00")", "\xef\xbf\xbd"},
           {R"("\ud83dx")", "\xef\xbf\xbdx"},
           {R"("\ud83d\u0041")",
            "\xef\xbf\xbd"
            "A"},
           {"\"\xff\"", "\xef\xbf\xbd"},
           {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
           {"\"\xed\xa0\x80\"",
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},      // surrogate
           {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
       }) {
    EXPECT_EQ(DecodeString(c.raw), c.want) << c.raw;
  }
}

TEST(JsonTextTest, AppendString) {
  struct Case {
    std::string in;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"", R"("")"},
           {"<&>", R"("\u003c\u0026\u003e")"},
           {"\"\\\n\r\t/", R"("\"\\\n\r\t/")"},
           {std::string("\0\x01\x1f\b\f\x7f", 6),
            "\"\\u0000\\u0001\\u001f\\u0008\\u000c\x7f\""},
           {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
           {"\xc3\xa9\xef\xbf\xbd", "\"\xc3\xa9\xef\xbf\xbd\""},
           {"a\xff"
            "b\xc3",
            R"("a\ufffdb\ufffd")"},
       }) {
    std::string out;
    AppendString(&out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Float cases are widened to double in the table, so bits alone tells the writer how many digits
// are needed: at 64 bits, 0.1f would come out as 0.10000000149011612. 123456789.0f is really
// 123456792, whose shortest float digits are 12345679, padded with a zero to 123456790.
TEST(JsonTextTest, AppendNumber) {
  struct Case {
    double v;
    int bits;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {0, 64, "0"},
           {-0.0, 64, "-0"},
           {1, 64, "1"},
           {-1.5, 64, "-1.5"},
           {0.1 + 0.2, 64, "0.30000000000000004"},
           {123.456, 64, "123.456"},
           {1e20, 64, "100000000000000000000"},
           {1e21, 64, "1e+21"},
           {1.5e300, 64, "1.5e+300"},
           {1e-6, 64, "0.000001"},
           {1.25e-6, 64, "0.00000125"},
           {1e-7, 64, "1e-7"},
           {5e-324, 64, "5e-324"},
           {9007199254740992.0, 64, "9007199254740992"},
           {std::numeric_limits<double>::max(), 64, "1.7976931348623157e+308"},
           {0.1f, 32, "0.1"},
           {0.3f, 32, "0.3"},
           {123456789.0f, 32, "123456790"},
           {16777217.0f, 32, "16777216"},
           {std::numeric_limits<float>::max(), 32, "3.4028235e+38"},
           {1e-7f, 32, "1e-7"},
           {1.17549435e-38f, 32, "1.1754944e-38"},
           // Bounds compared at 32-bit precision: 1e21 as a float is below
           // 1e21, and so is 1e-6f below 1e-6, yet each counts as equal.
           {1e21f, 32, "1e+21"},
           {1e-6f, 32, "0.000001"},
       }) {
    std::string out;
    AppendNumber(&out, c.v, c.bits);
    EXPECT_EQ(out, c.want) << c.v << "/" << c.bits;
  }
}

TEST(JsonTextTest, Integers) {
  EXPECT_EQ(ParseInt("-9223372036854775808", 64).value, INT64_MIN);
  EXPECT_EQ(ParseInt("-0", 64).value, 0);
  EXPECT_EQ(ParseInt("2147483647", 32).value, INT32_MAX);
  EXPECT_EQ(ParseInt("2147483648", 32).err.message(),
            "JSON number 2147483648 out of range for int32");
  EXPECT_EQ(ParseInt("-2147483649", 32).err.message(),
            "JSON number -2147483649 out of range for int32");
  EXPECT_EQ(ParseInt("99999999999999999999", 64).err.message(),
            "JSON number 99999999999999999999 out of range for int64");
  EXPECT_EQ(ParseInt("1.0", 64).err.message(),
            "cannot read JSON number 1.0 into int64");
  EXPECT_EQ(ParseInt("1E2", 64).err.message(),
            "cannot read JSON number 1E2 into int64");
  EXPECT_EQ(ParseInt("\"1\"", 64).err.message(),
            "cannot read JSON string into int64");
  EXPECT_EQ(ParseUint("18446744073709551615", 64).value, UINT64_MAX);
  EXPECT_EQ(ParseUint("4294967296", 32).err.message(),
            "JSON number 4294967296 out of range for uint32");
  EXPECT_EQ(ParseUint("-1", 64).err.message(),
            "cannot read JSON number -1 into uint64");
}

TEST(JsonTextTest, Floats) {
  EXPECT_EQ(ParseDouble("1.5").value, 1.5);
  EXPECT_EQ(ParseDouble("-2e-3").value, -2e-3);
  EXPECT_EQ(ParseDouble("1e400").err.message(),
            "JSON number 1e400 out of range for double");
  EXPECT_EQ(ParseDouble("-1e400").err.message(),
            "JSON number -1e400 out of range for double");
  // The literal's size decides, not its exponent: 1000e306 is 1e309, above the double maximum of
  // about 1.8e308. The reverse holds below, where a zero mantissa stays zero whatever exponent
  // follows.
  EXPECT_EQ(ParseDouble("1000e306").err.message(),
            "JSON number 1000e306 out of range for double");
  // Underflow is no error: the value rounds to zero.
  auto [tiny, err] = ParseDouble("-1e-400");
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(tiny, 0);
  // Negative zero compares equal to 0, so the line above cannot show that the sign survived the
  // rounding.
  EXPECT_TRUE(std::signbit(tiny));
  EXPECT_EQ(ParseDouble("0.0001e-320").value, 0);
  EXPECT_EQ(ParseDouble("0.00000e99999").value, 0);
  EXPECT_EQ(ParseFloat("3.4028235e38").value,
            std::numeric_limits<float>::max());
  // This value fits a double, so the range must be checked against float, whose maximum is about
  // 3.4028235e38.
  EXPECT_EQ(ParseFloat("3.5e38").err.message(),
            "JSON number 3.5e38 out of range for float");
  EXPECT_EQ(ParseFloat("1e-50").value, 0.0f);
  EXPECT_EQ(ParseFloat("0.1").value, 0.1f);
}

// The escaped quote does not end the string, so the space after it is kept.
TEST(JsonTextTest, CompactKeepsStrings) {
  EXPECT_EQ(Compact(" { \"a b\" : [ 1 , \"x \\\" y\" ] } "),
            R"({"a b":[1,"x \" y"]})");
}

TEST(JsonTextTest, Utf8) {
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("a\xc3\xa9\xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidUtf8("\xff"));
  EXPECT_FALSE(ValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(ValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(ValidUtf8("\xc3"));
}

TEST(ObjectWriterTest, CompactAndIndented) {
  ObjectWriter compact;
  compact.Int("ty", -2);
  compact.String("name", "a\"<b");
  compact.Raw("log", "null");
  EXPECT_EQ(compact.Close(), R"({"ty":-2,"name":"a\"\u003cb","log":null})");

  // Raw pastes its value unchanged and does not indent it again, so a nested object must be built
  // with its final depth. The inner writer has depth 1 because it sits in a member of the outer
  // one at depth 0: its member gets two tabs and its closing brace one.
  ObjectWriter inner(1);
  inner.Int("ty", 1);
  ObjectWriter outer(0);
  outer.String("execer", "coins");
  outer.Raw("signature", inner.Close());
  EXPECT_EQ(outer.Close(),
            "{\n\t\"execer\": \"coins\",\n\t\"signature\": "
            "{\n\t\t\"ty\": 1\n\t}\n}");

  EXPECT_EQ(ObjectWriter().Close(), "{}");
  EXPECT_EQ(ObjectWriter(2).Close(), "{}");
}
}  // namespace
}  // namespace quarnel::jsonpb::json
