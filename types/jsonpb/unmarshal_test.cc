/*
 * Table tests for reading JSON text into protobuf messages, through Unmarshaler, the free
 * Unmarshal function and the streaming UnmarshalNext. Most tests pass Case rows to ReadCases,
 * which prepares a record, reads the text into it and compares either the error text or the
 * resulting record. What does not fit a table, such as NaN, presence flags, streams and nested
 * encodings, is checked by hand. Error texts in the tables are compared exactly, so rewording a
 * message in the reader means changing rows here too. The closing tests bound the length of error
 * messages, the bytes scanned and the nesting depth for very large input.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common.pb.h"
#include "executor.pb.h"
#include "google/protobuf/any.pb.h"
#include "google/protobuf/duration.pb.h"
#include "jsontest.pb.h"
#include "jsontest2.pb.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"
#include "types/jsonpb/json_text.h"
#include "types/jsonpb/jsonpb.h"
#include "wallet.pb.h"

namespace quarnel::jsonpb {
namespace {

using google::protobuf::util::MessageDifferencer;

Unmarshaler Utf8() {
  Unmarshaler u;
  u.EnableUTF8BytesToString = true;
  return u;
}
// Unknown keys are skipped and the known ones still read: {"foo":1,"data":"3"} sets data to 3
// instead of failing on foo.
Unmarshaler Lenient() {
  Unmarshaler u;
  u.AllowUnknownFields = true;
  return u;
}

// A reading of text into a record that start() prepared: either the error
// text err, or success with the record equal to start() followed by want().
template <typename T>
struct Case {
  // Tables leave the trailing members out where they are not needed.
  Case(std::string text, std::function<void(T*)> want = nullptr,
       std::string err = "", Unmarshaler opt = {},
       std::function<void(T*)> start = nullptr)
      : text(std::move(text)),
        want(std::move(want)),
        err(std::move(err)),
        opt(std::move(opt)),
        start(std::move(start)) {}

  std::string text;
  // Applied on top of start(), so it states only the changes and must itself clear a list, map or
  // sub-record that the text replaces. Null means the record stays as start() left it.
  std::function<void(T*)> want;
  // Compared exactly with the message of the returned Error. The empty text stands for success,
  // and only then is the record compared.
  std::string err;
  Unmarshaler opt;
  // Run twice for a row that succeeds, once on the record read into and once on the expected one,
  // so it must do the same thing both times.
  std::function<void(T*)> start;
};

// The checks are EXPECT and not ASSERT, so a failing row does not hide the rows after it. The JSON
// text is printed with a failure because rows have no other name.
template <typename T>
void ReadCases(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    T got;
    if (c.start) c.start(&got);
    Error e = c.opt.Unmarshal(c.text, &got);
    EXPECT_EQ(e.message(), c.err) << c.text;
    // A row that expects an error ends here: what the failed reading left in the record is not
    // looked at.
    if (!c.err.empty()) continue;
    T want;
    // The expected record gets the same start, so a field that the text does not name must survive
    // the reading for the two to be equal.
    if (c.start) c.start(&want);
    if (c.want) c.want(&want);
    EXPECT_TRUE(MessageDifferencer::Equals(got, want))
        << c.text << "\n got:  " << got.ShortDebugString()
        << "\n want: " << want.ShortDebugString();
  }
}

// Spells out that a successful reading changes nothing. It has the effect of a null want, but
// reads better in rows whose point is that the start is kept.
template <typename T>
std::function<void(T*)> Nothing() {
  return [](T*) {};
}

TEST(UnmarshalTest, Integers) {
  using ::types::Int64;
  auto data = [](int64_t v) { return [v](Int64* m) { m->set_data(v); }; };
  // A start other than zero shows whether a row writes the field or leaves it alone: -0 must turn
  // 7 into 0, while null, bare or quoted, must keep 7. From a fresh record both would end as 0.
  auto seven = data(7);
  ReadCases<Int64>({
      {"null", Nothing<Int64>(), "", {}, seven},
      {"{}", Nothing<Int64>(), "", {}, seven},
      {R"({"data":5})", data(5)},
      {R"({"data":"5"})", data(5)},
      {R"({"data":" 5 "})", data(5)},
      {R"({"data":-0})", data(0), "", {}, seven},
      {R"({"data":"null"})", Nothing<Int64>(), "", {}, seven},
      {R"({"data":null})", Nothing<Int64>(), "", {}, seven},
      {R"({"data":-9223372036854775808})", data(INT64_MIN)},
      {R"({"data":5.0})", {}, "cannot read JSON number 5.0 into int64"},
      {R"({"data":1e3})", {}, "cannot read JSON number 1e3 into int64"},
      {R"({"data":"1e3"})", {}, "cannot read JSON number 1e3 into int64"},
      {R"({"data":9223372036854775808})",
       {},
       "JSON number 9223372036854775808 out of range for int64"},
      {R"({"data":"\u0035"})",
       {},
       "invalid character '\\' looking for beginning of value"},
      {R"({"data":"5 x"})", {}, "invalid character 'x' after top-level value"},
      // Inside quotes the same integer literal rules hold.
      {R"({"data":"-5"})", data(-5)},
      {R"({"data":"05"})", {}, "invalid character '5' after top-level value"},
      {R"({"data":"+5"})",
       {},
       "invalid character '+' looking for beginning of value"},
      {R"({"data":"5."})", {}, "unexpected end of JSON input"},
      {R"({"data":""})", {}, "unexpected end of JSON input"},
      {R"({"data":true})", {}, "cannot read JSON bool into int64"},
      {R"({"data":[5]})", {}, "cannot read JSON array into int64"},
      {R"({"data":01})",
       {},
       "invalid character '1' after object key:value pair"},
      {R"({"data":1,"data":2})", data(2)},
  });
}

// Reading stops at the end of the first JSON value, so trailing words or a spare brace are no
// error. Text with nothing but white space gives "EOF", while a value that breaks off gives
// "unexpected end of JSON input". By that rule "nul" counts as cut short, and "nulL" as a wrong
// character.
TEST(UnmarshalTest, ObjectsAndInput) {
  using ::types::Int64;
  ReadCases<Int64>({
      {R"({"foo":1})", {}, "unknown field \"foo\" in types.Int64"},
      {R"({"foo":1,"data":"3"})", [](Int64* m) { m->set_data(3); }, "",
       Lenient()},
      {R"({"data":5} trailing)", [](Int64* m) { m->set_data(5); }},
      {R"({"data":5}})", [](Int64* m) { m->set_data(5); }},
      {"", {}, "EOF"},
      {" \n\t", {}, "EOF"},
      {"{", {}, "unexpected end of JSON input"},
      {R"({"data")", {}, "unexpected end of JSON input"},
      {R"({"data":5,})",
       {},
       "invalid character '}' looking for beginning of object key string"},
      {R"({"data" 5})", {}, "invalid character '5' after object key"},
      {"[1]", {}, "cannot read JSON array into types.Int64"},
      {"5", {}, "cannot read JSON number 5 into types.Int64"},
      {"nul", {}, "unexpected end of JSON input"},
      {"nulL", {}, "invalid character 'L' in literal null (expecting 'l')"},
      {"\"a\x01\"", {}, "invalid character '\\x01' in string literal"},
      {R"("\x")", {}, "invalid character 'x' in string escape code"},
      {"@", {}, "invalid character '@' looking for beginning of value"},
  });
}

TEST(UnmarshalTest, ByteStrings) {
  using ::types::Reply;
  auto msg = [](std::string v) { return [v](Reply* m) { m->set_msg(v); }; };
  auto x = msg("x");
  const std::string hex_err = "encoding/hex: invalid byte: U+007A 'z'";
  ReadCases<Reply>({
      {R"({"msg":"0x6f6b"})", msg("ok")},
      {R"({"msg":"0X6F6B"})", msg("ok")},
      {R"({"msg":"str://ok"})", msg("ok")},
      {R"({"msg":"str://"})", msg(""), "", {}, x},
      {R"({"msg":"str://\u00e9"})", msg("\xc3\xa9")},
      {R"({"msg":"0x"})", msg(""), "", {}, x},
      {R"({"msg":""})", msg(""), "", {}, x},
      {R"({"msg":"0x6f6"})", msg("\x06\xf6")},
      {R"({"msg":"ok"})", {}, "ErrBytesFormat"},
      {R"({"msg":"ok"})", msg("ok"), "", Utf8()},
      {R"({"msg":"0xzz"})", {}, hex_err},
      {R"({"msg":"0xzz"})", {}, hex_err, Utf8()},
      {R"({"msg":null})", msg(""), "", {}, x},
      {R"({"msg":[]})", msg(""), "", {}, x},
      {R"({"msg":[ ]})", {}, "cannot read JSON array into bytes"},
      {R"({"msg":[1]})", {}, "cannot read JSON array into bytes"},
      {R"({"msg":5})", {}, "cannot read JSON number 5 into bytes"},
      {R"({"msg":{}})", {}, "cannot read JSON object into bytes"},
  });
  Reply r;
  // The returned Error compares equal to the ErrBytesFormat constant, so a caller can test for it
  // without spelling out the text.
  EXPECT_EQ(Unmarshal(R"({"msg":"ok"})", &r), ErrBytesFormat);
  // A failed reading keeps the old value.
  r.set_msg("old");
  // The first hex pair, 12, is good and the second is not, so this also catches a decoder that
  // writes into the field before it has checked the whole text.
  EXPECT_FALSE(Unmarshal(R"({"msg":"0x12zz"})", &r).ok());
  EXPECT_EQ(r.msg(), "old");
}

// In a field that tracks presence, null and empty differ: null leaves opt_bytes absent, while [],
// "" and "0x" make it present with no bytes. A 0 in the text likewise makes opt_int present,
// although 0 is also its default.
TEST(UnmarshalTest, ExplicitPresence) {
  struct PCase {
    std::string text;
    bool has_bytes;
    bool has_int;
  };
  for (const PCase& c :
       std::vector<PCase>{{R"({"optBytes":null})", false, false},
                          {R"({"optBytes":[]})", true, false},
                          {R"({"optBytes":""})", true, false},
                          {R"({"optBytes":"0x"})", true, false},
                          {R"({"optInt":null})", false, false},
                          {R"({"optInt":0})", false, true}}) {
    ::jsontest::Scalars m;
    ASSERT_TRUE(Unmarshal(c.text, &m).ok()) << c.text;
    EXPECT_EQ(m.has_opt_bytes(), c.has_bytes) << c.text;
    EXPECT_EQ(m.has_opt_int(), c.has_int) << c.text;
    // An absent field reads as its default, so the value is empty in all six rows and only the
    // has_ checks tell them apart.
    EXPECT_EQ(m.opt_bytes(), "") << c.text;
  }
  // null makes a byte string absent, and leaves any other field as it was.
  ::jsontest::Scalars m;
  // Both fields start out set, because on a fresh record clearing a field and leaving it alone
  // look the same.
  m.set_opt_bytes("x");
  m.set_opt_int(3);
  ASSERT_TRUE(Unmarshal(R"({"optBytes":null,"optInt":null})", &m).ok());
  EXPECT_FALSE(m.has_opt_bytes());
  EXPECT_EQ(m.opt_int(), 3);
}

// A field answers to its camel case key and to its name with underscores. The later tables check
// what happens to values the record already holds when the text names only some of its fields.
TEST(UnmarshalTest, KeysAndExistingValues) {
  using ::types::ReqTokenPreCreate;
  auto creator = [](std::string v) {
    return [v](ReqTokenPreCreate* m) { m->set_creator_addr(v); };
  };
  // The camel case key wins in either order, so two spellings of one field do not follow the
  // last-wins rule that holds for a repeated key.
  ReadCases<ReqTokenPreCreate>({
      {R"({"creator_addr":"b","creatorAddr":"a"})", creator("a")},
      {R"({"creatorAddr":"a","creator_addr":"b"})", creator("a")},
      {R"({"creator_addr":"b"})", creator("b")},
  });

  using ::types::Transaction;
  // Fills more fields than any one row names, so a reading that reset the record first would lose
  // fee or the signature and fail.
  auto start = [](Transaction* m) {
    m->set_fee(5);
    m->set_nonce(6);
    m->mutable_signature()->set_ty(1);
    m->mutable_signature()->set_pubkey("p");
  };
  // For a sub-record null and {} differ: null leaves the signature with ty 1 and pubkey "p", while
  // {} empties it but keeps it present.
  ReadCases<Transaction>({
      {R"({"nonce":"7"})",
       [](Transaction* m) { m->set_nonce(7); },
       "",
       {},
       start},
      // A named sub-record is replaced whole.
      {R"({"signature":{"ty":2}})",
       [](Transaction* m) {
         // Needed because want runs on top of start: without the Clear, pubkey "p" would be
         // expected to remain beside ty 2.
         m->mutable_signature()->Clear();
         m->mutable_signature()->set_ty(2);
       },
       "",
       {},
       start},
      {R"({"signature":null})", Nothing<Transaction>(), "", {}, start},
      {R"({"signature":{}})",
       [](Transaction* m) { m->mutable_signature()->Clear(); },
       "",
       {},
       start},
      {R"({"groupCount":1.5})", {}, "cannot read JSON number 1.5 into int32"},
      {R"({"to":5})", {}, "cannot read JSON number 5 into string"},
  });
}

// A list in the text replaces the old one and does not append: [3] read over 1, 2 gives just 3. []
// empties the list and null leaves it as it was. A null element is not dropped but becomes the
// default value, so [null,1] gives 0, 1 and later elements keep their positions.
TEST(UnmarshalTest, Lists) {
  using ::jsontest::Nested;
  auto start = [](Nested* m) {
    m->add_b(1);
    m->add_b(2);
  };
  auto b = [](std::vector<int> v) {
    return [v](Nested* m) {
      // The list is replaced, so the elements from start must not be part of the expected record.
      m->clear_b();
      for (int x : v) m->add_b(x);
    };
  };
  ReadCases<Nested>({
      {R"({"b":[3]})", b({3}), "", {}, start},
      {R"({"b":null})", Nothing<Nested>(), "", {}, start},
      {R"({"b":[]})", b({}), "", {}, start},
      {R"({"b":["4",5," 6 "]})", b({4, 5, 6})},
      {R"({"b":[null,1]})", b({0, 1})},
      {R"({"b":{}})", {}, "cannot read JSON object into list"},
      {R"({"b":[1.5]})", {}, "cannot read JSON number 1.5 into int32"},
      {R"({"b":5})", {}, "cannot read JSON number 5 into list"},
      {R"({"children":[null,{"a":1},{}]})",
       [](Nested* m) {
         // Both null and {} give an empty record here, so the list has three elements with a set
         // only in the middle one.
         m->add_children();
         m->add_children()->set_a(1);
         m->add_children();
       }},
  });
  using ::jsontest::Scalars;
  ReadCases<Scalars>({
      {R"({"rBytes":["0x01",null,[],""]})",
       [](Scalars* m) {
         // Elements follow the rules of a single byte string: null, [] and "" come out as three
         // separate empty strings after the byte 01.
         m->add_r_bytes("\x01");
         m->add_r_bytes("");
         m->add_r_bytes("");
         m->add_r_bytes("");
       }},
      {R"({"rBytes":["x"]})", {}, "ErrBytesFormat"},
      {R"({"rStr":["a",null]})",
       [](Scalars* m) {
         m->add_r_str("a");
         m->add_r_str("");
       }},
  });
}

// A map key is unescaped and then read as JSON of the key type. An integer key may thus carry
// quotes of its own, so "\"6\"" is 6, while a bool key may not. The empty key leaves no JSON to
// read and fails as input that ends too soon. Values follow the rules of plain fields, and a null
// record value still creates its entry, empty.
TEST(UnmarshalTest, Maps) {
  using ::jsontest::Nested;
  ReadCases<Nested>({
      {R"({"mI64":{"5":"a","\"6\"":"b","-1":"c"}})",
       [](Nested* m) {
         (*m->mutable_m_i64())[5] = "a";
         (*m->mutable_m_i64())[6] = "b";
         (*m->mutable_m_i64())[-1] = "c";
       }},
      {R"({"mBool":{"true":"0x01","false":[]}})",
       [](Nested* m) {
         (*m->mutable_m_bool())[true] = "\x01";
         (*m->mutable_m_bool())[false] = "";
       }},
      {R"({"mU32":{"1":"RED","2":2}})",
       [](Nested* m) {
         (*m->mutable_m_u32())[1] = ::jsontest::RED;
         (*m->mutable_m_u32())[2] = ::jsontest::GREEN;
       }},
      {R"({"mMsg":{"1":null,"2":{"a":3}}})",
       [](Nested* m) {
         (*m->mutable_m_msg())[1];
         (*m->mutable_m_msg())[2].set_a(3);
       }},
      {R"({"mStr":{"y":2}})",
       [](Nested* m) {
         // A map is replaced whole, so "x" from the start must be gone and only "y" left. With
         // null in place of the object, "x" stays.
         m->mutable_m_str()->clear();
         (*m->mutable_m_str())["y"] = 2;
       },
       "",
       {},
       [](Nested* m) { (*m->mutable_m_str())["x"] = 1; }},
      {R"({"mStr":null})",
       Nothing<Nested>(),
       "",
       {},
       [](Nested* m) { (*m->mutable_m_str())["x"] = 1; }},
      {R"({"mI64":{"":"a"}})", {}, "unexpected end of JSON input"},
      {R"({"mI64":{"\"":"a"}})", {}, "unexpected end of JSON input"},
      {R"({"mI64":{"x":"a"}})",
       {},
       "invalid character 'x' looking for beginning of value"},
      {R"({"mBool":{"\"true\"":"0x01"}})",
       {},
       "cannot read JSON string into bool"},
      {R"({"mStr":[]})", {}, "cannot read JSON array into map"},
      {R"({"mStr":{"a":"b"}})",
       {},
       "invalid character 'b' looking for beginning of value"},
  });
}

// The name of the oneof itself is accepted as a key, but only with null, which clears whichever
// member is set. Null for a member does the opposite and selects it with an empty value, unlike
// null for an ordinary sub-record, which changes nothing.
TEST(UnmarshalTest, Oneofs) {
  using ::types::ConfigItem;
  // Gives the oneof a member to lose. On a fresh record the text {"value":null} has nothing to
  // clear and passes with no change.
  auto with_str = [](ConfigItem* m) { m->mutable_str()->set_value("old"); };
  ReadCases<ConfigItem>({
      {R"({"str":{"value":"v"}})",
       [](ConfigItem* m) { m->mutable_str()->set_value("v"); }},
      {R"({"str":null})", [](ConfigItem* m) { m->mutable_str(); }},
      {R"({"value":null})",
       [](ConfigItem* m) { m->clear_value(); },
       "",
       {},
       with_str},
      {R"({"value":null})", Nothing<ConfigItem>()},
      {R"({"value":{}})", {}, "cannot read JSON object into oneof value"},
      {R"({"value":null,"str":{}})",
       [](ConfigItem* m) { m->mutable_str()->Clear(); },
       "",
       {},
       with_str},
      {R"({"key":"k","int":{"value":3},"Ty":2})",
       [](ConfigItem* m) {
         m->set_key("k");
         // int is a C++ keyword, so the generated accessor has an added underscore, while the JSON
         // key stays plain int.
         m->mutable_int_()->set_value(3);
         m->set_ty(2);
       }},
  });
  // Naming two members of one oneof is not an error. Which of them remains is left open, so the
  // check asks only that one is set.
  ConfigItem two;
  ASSERT_TRUE(Unmarshal(R"({"arr":{},"str":{}})", &two).ok());
  EXPECT_TRUE(two.has_arr() || two.has_str());

  using ::jsontest::Nested;
  // Scalar members behave like record members: null selects o_bytes or o_str with an empty value,
  // so the oneof counts as set afterwards.
  ReadCases<Nested>({
      {R"({"oInt":"5"})", [](Nested* m) { m->set_o_int(5); }},
      {R"({"o_int":5})", [](Nested* m) { m->set_o_int(5); }},
      {R"({"oBytes":null})", [](Nested* m) { m->set_o_bytes(""); }},
      {R"({"oStr":null})", [](Nested* m) { m->set_o_str(""); }},
      {R"({"oMsg":{"a":1}})", [](Nested* m) { m->mutable_o_msg()->set_a(1); }},
      {R"({"oStr":5})", {}, "cannot read JSON number 5 into string"},
  });
}

// Enums are read by name or by bare number. An unlisted number such as 7 is kept, but a quoted
// number is taken as a name and refused, and names are matched without decoding escapes. For
// floating point, 1e-400 quietly becomes 0 while 1e400 fails, and 3.5e38 is refused for a float,
// whose largest value is about 3.4e38. Unsigned fields refuse a minus sign even in -0, which
// signed fields read as 0. A bool takes no quotes.
TEST(UnmarshalTest, ScalarsOfOtherRecordTypes) {
  using ::jsontest::Scalars;
  ReadCases<Scalars>({
      {R"({"color":"RED"})", [](Scalars* m) { m->set_color(::jsontest::RED); }},
      {R"({"color":1})", [](Scalars* m) { m->set_color(::jsontest::RED); }},
      {R"({"color":7})",
       [](Scalars* m) { m->set_color(static_cast<::jsontest::Color>(7)); }},
      {R"({"color":null})", Nothing<Scalars>()},
      {R"({"color":"1"})", {}, "unknown value \"1\" for enum jsontest.Color"},
      {R"({"color":"BLUE"})",
       {},
       "unknown value \"BLUE\" for enum jsontest.Color"},
      {R"({"color":"R\u0045D"})",
       {},
       "unknown value \"R\\\\u0045D\" for enum jsontest.Color"},
      {R"({"rColor":["GREEN",1]})",
       [](Scalars* m) {
         m->add_r_color(::jsontest::GREEN);
         m->add_r_color(::jsontest::RED);
       }},
      {R"({"db":"1.5","fl":" 2.5 "})",
       [](Scalars* m) {
         m->set_db(1.5);
         m->set_fl(2.5);
       }},
      {R"({"db":1e-400})", Nothing<Scalars>()},
      {R"({"db":1e400})", {}, "JSON number 1e400 out of range for double"},
      {R"({"fl":3.5e38})", {}, "JSON number 3.5e38 out of range for float"},
      {R"({"fl":"nan"})",
       {},
       "invalid character 'a' in literal null (expecting 'u')"},
      {R"({"db":"Infinity"})",
       [](Scalars* m) { m->set_db(std::numeric_limits<double>::infinity()); }},
      {R"({"fl":"-Infinity"})",
       [](Scalars* m) { m->set_fl(-std::numeric_limits<float>::infinity()); }},
      {R"({"u32":-1})", {}, "cannot read JSON number -1 into uint32"},
      {R"({"u64":"-0"})", {}, "cannot read JSON number -0 into uint64"},
      {R"({"u32":4294967296})",
       {},
       "JSON number 4294967296 out of range for uint32"},
      {R"({"u64":"18446744073709551615"})",
       [](Scalars* m) { m->set_u64(UINT64_MAX); }},
      {R"({"u64":18446744073709551616})",
       {},
       "JSON number 18446744073709551616 out of range for uint64"},
      {R"({"i32":2147483648})",
       {},
       "JSON number 2147483648 out of range for int32"},
      {R"({"i32":-2147483648,"f32":5,"sf64":"-5","s32":-3})",
       [](Scalars* m) {
         // This is the lowest int32 and must be accepted, while 2147483648, one above the highest,
         // is refused.
         m->set_i32(INT32_MIN);
         m->set_f32(5);
         m->set_sf64(-5);
         m->set_s32(-3);
       }},
      {R"({"b":true})", [](Scalars* m) { m->set_b(true); }},
      {R"({"b":"true"})", {}, "cannot read JSON string into bool"},
      {R"({"b":1})", {}, "cannot read JSON number 1 into bool"},
      {R"({"s":"\ud83d\ude00"})",
       [](Scalars* m) { m->set_s("\xf0\x9f\x98\x80"); }},
      {R"({"s":"\ud800x"})", [](Scalars* m) { m->set_s("\xef\xbf\xbdx"); }},
      {R"({"s":"\ud800\u0041"})",
       [](Scalars* m) {
         m->set_s(
             "\xef\xbf\xbd"
             "A");
       }},
      {"{\"s\":\"a\xff"
       "b\"}",
       [](Scalars* m) {
         // The byte FF can't occur in UTF-8, so it is replaced by U+FFFD and the text around it is
         // kept. The split before b is again there to end the hex escape.
         m->set_s(
             "a\xef\xbf\xbd"
             "b");
       }},
      {R"({"s":"\"\\\/\b\f\n\r\t"})",
       [](Scalars* m) { m->set_s("\"\\/\b\f\n\r\t"); }},
  });
  // Checked by hand because MessageDifferencer::Equals does not by default take NaN as equal to
  // NaN, so a table row with it would fail.
  Scalars nan;
  ASSERT_TRUE(Unmarshal(R"({"fl":"NaN","db":"NaN"})", &nan).ok());
  EXPECT_TRUE(std::isnan(nan.fl()));
  EXPECT_TRUE(std::isnan(nan.db()));
}

// Types with a JSON form of their own: durations, timestamps, wrappers and free-form values.
// Several errors name the type first, as in "bad Duration: ", followed by the cause.
TEST(UnmarshalTest, WellKnownTypes) {
  using ::jsontest::Wkts;
  // Seconds and nanos share the sign, so -0.500s is 0 and -500000000. Units add up: 1h2m is 3600 +
  // 120 = 3720 seconds, and 2ms.5s is 0.002 + 0.5 seconds. Only "0" may go without a unit. The
  // total must fit an int64 count of nanoseconds, which is why 2562047h47m16.854775807s, or
  // 9223372036.854775807 seconds, still passes and 9223372037s does not.
  auto dur = [](int64_t s, int32_t n) {
    return [s, n](Wkts* m) {
      m->mutable_dur()->set_seconds(s);
      m->mutable_dur()->set_nanos(n);
    };
  };
  // An offset is subtracted to reach UTC: 03:46:40+02:00 is 01:46:40Z, second 1000000000. The day
  // is checked against its month and year, so February 29 passes in 2000 and fails in 2001. A
  // one-digit hour is accepted, but a tenth digit of the fraction, a missing zone or a leap second
  // written as :60 is refused.
  auto ts = [](int64_t s, int32_t n) {
    return [s, n](Wkts* m) {
      m->mutable_ts()->set_seconds(s);
      m->mutable_ts()->set_nanos(n);
    };
  };
  ReadCases<Wkts>({
      {R"({"dur":"-0.500s"})", dur(0, -500000000)},
      {R"({"dur":"1h2m"})", dur(3720, 0)},
      {R"({"dur":"1.5s"})", dur(1, 500000000)},
      {R"({"dur":"0"})", dur(0, 0)},
      {R"({"dur":"+5ns"})", dur(0, 5)},
      {R"({"dur":"1us"})", dur(0, 1000)},
      {"{\"dur\":\"1\xc2\xb5s\"}", dur(0, 1000)},
      {"{\"dur\":\"1\xce\xbcs\"}", dur(0, 1000)},
      {R"({"dur":"2ms.5s"})", dur(0, 502000000)},
      {R"({"dur":".5s"})", dur(0, 500000000)},
      {R"({"dur":"1.s"})", dur(1, 0)},
      {R"({"dur":"-9223372036.854775808s"})", dur(-9223372036, -854775808)},
      {R"({"dur":"2562047h47m16.854775807s"})", dur(9223372036, 854775807)},
      {R"({"dur":"9223372037s"})",
       {},
       "bad Duration: invalid duration \"9223372037s\""},
      {R"({"dur":"x"})", {}, "bad Duration: invalid duration \"x\""},
      {R"({"dur":""})", {}, "bad Duration: invalid duration \"\""},
      {R"({"dur":"."})", {}, "bad Duration: invalid duration \".\""},
      {R"({"dur":"1"})", {}, "bad Duration: missing unit in duration \"1\""},
      {R"({"dur":"1d"})",
       {},
       "bad Duration: unknown unit \"d\" in duration \"1d\""},
      {R"({"dur":5})", {}, "cannot read JSON number 5 into Duration"},
      {R"({"dur":null})", Nothing<Wkts>()},
      {R"({"ts":"1970-01-01T00:00:00Z"})", ts(0, 0)},
      {R"({"ts":"2001-09-09T01:46:40.5Z"})", ts(1000000000, 500000000)},
      {R"({"ts":"2001-09-09T03:46:40+02:00"})", ts(1000000000, 0)},
      {R"({"ts":"2001-09-08T23:46:40-02:00"})", ts(1000000000, 0)},
      {R"({"ts":"2000-02-29T00:00:00Z"})", ts(951782400, 0)},
      {R"({"ts":"1970-01-01T0:00:00.000000001Z"})", ts(0, 1)},
      {R"({"ts":"9999-12-31T23:59:59.999999999Z"})",
       ts(253402300799, 999999999)},
      {R"({"ts":"0001-01-01T00:00:00Z"})", ts(-62135596800, 0)},
      {R"({"ts":"2001-02-29T00:00:00Z"})",
       {},
       "bad Timestamp: parsing time \"2001-02-29T00:00:00Z\": day out of "
       "range"},
      {R"({"ts":"1970-13-01T00:00:00Z"})",
       {},
       "bad Timestamp: parsing time \"1970-13-01T00:00:00Z\": month out of "
       "range"},
      {R"({"ts":"1970-01-01T24:00:00Z"})",
       {},
       "bad Timestamp: parsing time \"1970-01-01T24:00:00Z\": hour out of "
       "range"},
      {R"({"ts":"1970-01-01T00:00:60Z"})",
       {},
       "bad Timestamp: parsing time \"1970-01-01T00:00:60Z\": second out of "
       "range"},
      {R"({"ts":"1970-01-01 00:00:00Z"})",
       {},
       "bad Timestamp: parsing time \"1970-01-01 00:00:00Z\": not an RFC 3339 "
       "date-time"},
      {R"({"ts":"1970-01-01T00:00:00.1234567891Z"})",
       {},
       "bad Timestamp: parsing time \"1970-01-01T00:00:00.1234567891Z\": not "
       "an RFC 3339 "
       "date-time"},
      {R"({"ts":"1970-01-01T00:00:00"})",
       {},
       "bad Timestamp: parsing time \"1970-01-01T00:00:00\": not an RFC 3339 "
       "date-time"},
      {R"({"i64v":"5","u64v":6,"i32v":"7","u32v":8,"bv":true,"sv":"x","dv":"-Infinity"})",
       [](Wkts* m) {
         // A wrapper field takes the bare value and follows the scalar rules, including numbers in
         // quotes. Null leaves the wrapper absent, while [] for byv makes it present with no
         // bytes.
         m->mutable_i64v()->set_value(5);
         m->mutable_u64v()->set_value(6);
         m->mutable_i32v()->set_value(7);
         m->mutable_u32v()->set_value(8);
         m->mutable_bv()->set_value(true);
         m->mutable_sv()->set_value("x");
         m->mutable_dv()->set_value(-std::numeric_limits<double>::infinity());
       }},
      {R"({"i64v":null})", Nothing<Wkts>()},
      {R"({"byv":"0x01"})",
       [](Wkts* m) { m->mutable_byv()->set_value("\x01"); }},
      {R"({"byv":[]})", [](Wkts* m) { m->mutable_byv(); }},
      {R"({"byv":"x"})", {}, "ErrBytesFormat"},
      {R"({"nv":"NULL_VALUE"})", Nothing<Wkts>()},
      {R"({"nv":0})", Nothing<Wkts>()},
      {R"({"nv":null})", Nothing<Wkts>()},
      {R"({"st":{"a":1,"b":[true,null],"c":{"d":"x"}}})",
       [](Wkts* m) {
         auto& f = *m->mutable_st()->mutable_fields();
         f["a"].set_number_value(1);
         f["b"].mutable_list_value()->add_values()->set_bool_value(true);
         // The braces give the enum's zero, NULL_VALUE. The call is needed to select the null
         // kind, because a Value with no kind set would not equal the one read.
         f["b"].mutable_list_value()->add_values()->set_null_value({});
         (*f["c"].mutable_struct_value()->mutable_fields())["d"]
             .set_string_value("x");
       }},
      {R"({"st":{}})", [](Wkts* m) { m->mutable_st(); }},
      {R"({"st":[1]})",
       {},
       "bad StructValue: cannot read JSON array into Struct"},
      {R"({"st":{"a":1e400}})",
       {},
       "bad value in StructValue for key \"a\": unrecognized type for Value "
       "\"1e400\""},
      {R"({"lv":[1,null,"s"]})",
       [](Wkts* m) {
         m->mutable_lv()->add_values()->set_number_value(1);
         m->mutable_lv()->add_values()->set_null_value({});
         m->mutable_lv()->add_values()->set_string_value("s");
       }},
      {R"({"lv":{}})",
       {},
       "bad ListValue: cannot read JSON object into ListValue"},
      {R"({"val":null})",
       [](Wkts* m) { m->mutable_val()->set_null_value({}); }},
      {R"({"vals":[false,[],{}]})",
       [](Wkts* m) {
         // In a Value field null is itself a value, so val is set to the null kind where other
         // record fields would stay untouched. Here the bare mutable_ calls are enough to select
         // the list and struct kinds, although both are empty.
         m->add_vals()->set_bool_value(false);
         m->add_vals()->mutable_list_value();
         m->add_vals()->mutable_struct_value();
       }},
  });
}

// An Any holds a type name and the encoded bytes of a record, so these rows check the wire bytes:
// 08 05 is field 1 with the varint 5.
TEST(UnmarshalTest, Any) {
  using ::jsontest::Wkts;
  auto any = [](std::string url, std::string value) {
    return [url, value](Wkts* m) {
      m->mutable_any()->set_type_url(url);
      m->mutable_any()->set_value(value);
    };
  };
  const std::string dur_url = "type.googleapis.com/google.protobuf.Duration";
  // The type is looked up by what follows the slash, but the url is stored as written, and @type
  // need not come first. Duration has its own JSON form and so sits under "value": 1.5s encodes as
  // seconds 1 and nanos 500000000. A null @type or "value" counts as missing. Reading from compact
  // text is also why msg may be [ ] here, although ByteStrings shows it refused.
  ReadCases<Wkts>({
      {R"({"any":{"@type":"types.Int64","data":"5"}})",
       any("types.Int64", std::string("\x08\x05", 2))},
      {R"({"any":{"data":5,"@type":"x.com/types.Int64"}})",
       any("x.com/types.Int64", std::string("\x08\x05", 2))},
      {R"({"any":{"@type":"types.Int64"}})", any("types.Int64", "")},
      {R"({"any":{"@type":"type.googleapis.com/google.protobuf.Duration","value":"1.5s"}})",
       any(dur_url, "\x08\x01\x10\x80\xca\xb5\xee\x01")},
      // The nested object is read back from its compact text.
      {R"({"any":{"@type":"types.Reply","msg":[ ]}})", any("types.Reply", "")},
      {R"({"any":null})", Nothing<Wkts>()},
      {R"({"any":{"data":"5"}})", {}, "Any JSON doesn't have '@type'"},
      {R"({"any":{"@type":null}})", {}, "Any JSON doesn't have '@type'"},
      {R"({"any":{"@type":5}})", {}, "can't unmarshal Any's '@type': \"5\""},
      {R"({"any":{"@type":"types.Nope"}})",
       {},
       "unknown message type \"types.Nope\""},
      {R"({"any":{"@type":"types.Int64","foo":1}})",
       {},
       "can't unmarshal Any nested proto *types.Int64: unknown field \"foo\" "
       "in "
       "types.Int64"},
      {R"({"any":{"@type":"type.googleapis.com/google.protobuf.Duration"}})",
       {},
       "Any JSON doesn't have 'value'"},
      {R"({"any":{"@type":"type.googleapis.com/google.protobuf.Duration","value":null}})",
       {},
       "Any JSON doesn't have 'value'"},
      {R"({"any":{"@type":"type.googleapis.com/google.protobuf.Duration","value":"x"}})",
       {},
       "can't unmarshal Any nested proto *protobuf.Duration: bad Duration: "
       "invalid "
       "duration \"x\""},
      {R"({"any":5})", {}, "cannot read JSON number 5 into Any"},
  });
  google::protobuf::Any top;
  ASSERT_TRUE(Unmarshal(R"({"@type":"types.Int64","data":"5"})", &top).ok());
  EXPECT_EQ(top.type_url(), "types.Int64");
  EXPECT_EQ(top.value(), std::string("\x08\x05", 2));
  // Null leaves an Any field alone, but as the whole text for an Any it is an error, because no
  // @type is found.
  EXPECT_EQ(Unmarshal("null", &top).message(), "Any JSON doesn't have '@type'");
}

TEST(UnmarshalTest, ExtensionsAndRequiredFields) {
  ::jsontest::Extendable e;
  // An extension is keyed by its full name in square brackets, and its value follows the rules of
  // ordinary fields: a quoted number, a list and a record are all accepted.
  ASSERT_TRUE(
      Unmarshal(
          R"({"base":1,"[jsontest.ext_num]":"5","[jsontest.ext_list]":["a"],)"
          R"("[jsontest.ext_leaf]":{"x":2}})",
          &e)
          .ok());
  EXPECT_EQ(e.base(), 1);
  EXPECT_EQ(e.GetExtension(::jsontest::ext_num), 5);
  ASSERT_EQ(e.ExtensionSize(::jsontest::ext_list), 1);
  EXPECT_EQ(e.GetExtension(::jsontest::ext_list, 0), "a");
  EXPECT_EQ(e.GetExtension(::jsontest::ext_leaf).x(), 2);
  // A bracketed name with no matching extension is reported as an unknown field, brackets
  // included.
  EXPECT_EQ(Unmarshal(R"({"[jsontest.nope]":1})", &e).message(),
            "unknown field \"[jsontest.nope]\" in jsontest.Extendable");

  ::jsontest::Strict s;
  // The error names the field as ReqBlob, although the JSON key is reqBlob.
  EXPECT_EQ(Unmarshal("{}", &s).message(),
            "required field \"ReqBlob\" is not set");
  s.Clear();
  EXPECT_TRUE(Unmarshal(R"({"reqBlob":"0x01","reqLeaf":{}})", &s).ok());
  // s is not cleared here, so it still holds the fields read just before when a child without its
  // own is added. The message gives no path to tell an outer field from a nested one.
  EXPECT_EQ(Unmarshal(R"({"child":{}})", &s).message(),
            "required field \"ReqBlob\" is not set");
}

// Knows the single name "short" and fails for the rest, so a test can tell whether the resolver or
// the built-in lookup was asked.
class FixedResolver : public AnyResolver {
 public:
  Result<std::unique_ptr<Message>> Resolve(
      std::string_view url) const override {
    // Success is a new empty record with a null error, and the unique_ptr hands it over to the
    // caller. Failure is the reverse.
    if (url == "short") return {std::make_unique<::types::Int64>(), nullptr};
    return {nullptr, NewError("resolver says no")};
  }
};

TEST(UnmarshalTest, AnyResolverIsUsed) {
  FixedResolver r;
  Unmarshaler u;
  // Only the address is stored, so the resolver must outlive the readings that use it.
  u.AnyResolver = &r;
  google::protobuf::Any any;
  ASSERT_TRUE(u.Unmarshal(R"({"@type":"short","data":"7"})", &any).ok());
  EXPECT_EQ(any.value(), std::string("\x08\x07", 2));
  // The Any test shows that types.Int64 is found without a resolver. Here it fails, so a resolver
  // replaces the built-in lookup with no fallback, and its error text comes through unchanged.
  EXPECT_EQ(u.Unmarshal(R"({"@type":"types.Int64"})", &any).message(),
            "resolver says no");
}

TEST(UnmarshalTest, Stream) {
  // Three values parted by a space and a line break. The Decoder keeps its position between calls,
  // so it must be the same object throughout.
  Decoder d(R"({"data":1} {"data":"2"}
  {"data":3})");
  Unmarshaler u;
  for (int64_t want : {1, 2, 3}) {
    ::types::Int64 m;
    ASSERT_TRUE(u.UnmarshalNext(d, &m).ok());
    EXPECT_EQ(m.data(), want);
  }
  ::types::Int64 m;
  // Once the values are used up the call returns ErrEOF, which lets a reading loop tell the end of
  // the stream from a bad value.
  EXPECT_EQ(u.UnmarshalNext(d, &m), json::ErrEOF);
  // A null record pointer is answered with an error and is not written through.
  EXPECT_EQ(Unmarshal("{}", nullptr).message(), "Unmarshal called with nil");
}

// Joins n copies of s; zero or a negative n gives the empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Input echoed into an error is cut to its first bytes, so a huge input
// gives a short message.
TEST(UnmarshalTest, HugeInputIsCutInErrors) {
  // Ten mebibytes of nines, far too many digits for an int64 and long enough that an uncut echo
  // would show at once.
  const std::string big(10 << 20, '9');
  // The cut falls after 64 bytes of the echoed text, counting what stands before the nines: "1."
  // takes two, so cut.substr(2) supplies the other 62. For quoted text the dots come after the
  // closing quote.
  const std::string cut(64, '9');
  struct Big {
    std::string text, err;
  } cases[] = {
      {R"({"data":)" + big + "}",
       "JSON number " + cut + "... out of range for int64"},
      {R"({"data":1.)" + big + "}",
       "cannot read JSON number 1." + cut.substr(2) + "... into int64"},
      {R"({")" + big + R"(":1})",
       "unknown field \"" + cut + "\"... in types.Int64"},
  };
  for (const auto& c : cases) {
    ::types::Int64 m;
    EXPECT_EQ(Unmarshal(c.text, &m).message(), c.err);
  }
  // In these rows err is only the beginning of the expected message, since some messages go on
  // after the cut text with a cause.
  Big wkts[] = {
      {R"({"dur":")" + big + R"("})",
       "bad Duration: invalid duration \"" + cut + "\"..."},
      {R"({"ts":")" + big + R"("})",
       "bad Timestamp: parsing time \"" + cut + "\"...: "},
      {R"({"val":1e)" + big + "}",
       "unrecognized type for Value \"1e" + cut.substr(2) + "\"..."},
      {R"({"any":{"@type":)" + big + "}}",
       "can't unmarshal Any's '@type': \"" + cut + "\"..."},
      {R"({"any":{"@type":")" + big + R"("}})",
       "unknown message type \"" + cut + "\"..."},
      {R"({"st":{")" + big + R"(":1e999}})",
       "bad value in StructValue for key \"" + cut +
           "\"...: unrecognized type for Value \"1e999\""},
  };
  for (const auto& c : wkts) {
    ::jsontest::Wkts m;
    std::string got = Unmarshal(c.text, &m).message();
    EXPECT_EQ(got.substr(0, c.err.size()), c.err);
    // The prefix check says nothing about the rest of the message, so this bound makes sure the
    // huge input is not echoed further on.
    EXPECT_LT(got.size(), 300u) << got.substr(0, 300);
  }
}

// Reading costs time linear in the text at any depth: however deep a value
// lies, the tokenizer examines its bytes a bounded number of times.
TEST(UnmarshalTest, DeepTextsAreScannedOnce) {
  const std::string big(10 << 20, 'x');
  // Returns the bytes scanned for one reading, as the difference of a running counter. The number
  // is only right if nothing else uses the tokenizer in between.
  auto scanned = [](const std::string& text, Message* m) {
    uint64_t before = json::ScannedBytes();
    Error err = Unmarshal(text, m);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(err.ok()) << err.message();
    return json::ScannedBytes() - before;
  };

  // A string inside 199 lists.
  ::jsontest::Wkts w;
  // The object and its 199 lists make 200 levels, the deepest that DeepInputFails shows to be
  // accepted.
  std::string lists = R"({"val":)" + Repeat("[", 199) + '"' + big + '"' +
                      Repeat("]", 199) + "}";
  // Three passes over the text are allowed. Rescanning the string at each level would cost nearly
  // 200 times its length and fail clearly.
  EXPECT_LE(scanned(lists, &w), 3 * lists.size());
  const google::protobuf::Value* v = &w.val();
  for (int i = 0; i < 199; ++i) {
    // Stops the walk if a level is missing, since values(0) must not be called on an empty list.
    ASSERT_EQ(v->list_value().values_size(), 1) << i;
    v = &v->list_value().values(0);
  }
  EXPECT_EQ(v->string_value(), big);

  // A string inside 199 records.
  ::jsontest::Nested n;
  // 199 child objects around the innermost one again make 200 levels.
  std::string records = Repeat(R"({"child":)", 199) + R"({"o_str":")" + big +
                        R"("})" + Repeat("}", 199);
  EXPECT_LE(scanned(records, &n), 3 * records.size());
  const ::jsontest::Nested* c = &n;
  // child() on an unset field gives the default record, so the walk can't crash, and a lost level
  // shows up as a wrong o_str.
  for (int i = 0; i < 199; ++i) c = &c->child();
  EXPECT_EQ(c->o_str(), big);

  // Anys inside Anys: the written-back text is scanned once more, not once
  // per level. (The encodings nest, so the payload is kept smaller.)
  const std::string payload(1 << 20, 'y');
  // One outer object, 198 Anys holding a Wkts and one holding a Reply make 200 levels, closed by
  // the Reply's own brace and the 199 after it.
  std::string anys = R"({"any":)" +
                     Repeat(R"({"@type":"jsontest.Wkts","any":)", 198) +
                     R"({"@type":"types.Reply","msg":"str://)" + payload +
                     R"("})" + Repeat("}", 199);
  ::jsontest::Wkts a;
  // The limit is one text length higher than in the two cases before, to make room for scanning
  // the written-back text.
  EXPECT_LE(scanned(anys, &a), 4 * anys.size());
  for (int i = 0; i < 198; ++i) {
    ASSERT_EQ(a.any().type_url(), "jsontest.Wkts") << i;
    ::jsontest::Wkts inner;
    ASSERT_TRUE(codec::Decode(a.any().value(), &inner).ok());
    // The bytes being decoded belong to a, so the next layer is decoded into a separate record and
    // moved over afterwards.
    a = std::move(inner);
  }
  ::types::Reply reply;
  ASSERT_TRUE(codec::Decode(a.any().value(), &reply).ok());
  EXPECT_EQ(reply.msg(), payload);
}

TEST(UnmarshalTest, DeepInputFails) {
  ::jsontest::Nested n;
  // The text is neither closed nor an object as Nested needs, yet the depth error is the one
  // reported.
  EXPECT_EQ(Unmarshal(Repeat("[", 100000), &n).message(),
            "JSON nested deeper than 200 levels");
  EXPECT_EQ(Unmarshal(Repeat(R"({"child":)", 100000), &n).message(),
            "JSON nested deeper than 200 levels");
  // The innermost {} counts as a level: 199 + 1 = 200 passes, and the text with 200 + 1 = 201 must
  // fail.
  std::string ok = Repeat(R"({"child":)", 199) + "{}" + Repeat("}", 199);
  ASSERT_TRUE(Unmarshal(ok, &n).ok());
  std::string deep = Repeat(R"({"child":)", 200) + "{}" + Repeat("}", 200);
  EXPECT_FALSE(Unmarshal(deep, &n).ok());

  // Values nest through lists and structs, and write back the same.
  ::jsontest::Wkts w;
  std::string lists = R"({"val":)" + Repeat("[", 199) + Repeat("]", 199) + "}";
  ASSERT_TRUE(Unmarshal(lists, &w).ok());
  auto [text, err] = Marshaler().MarshalToString(&w);
  ASSERT_TRUE(err.ok()) << err.message();
  // The input has no spaces, so it can match the default compact output byte for byte.
  EXPECT_EQ(text, lists);
}

}  // namespace
}  // namespace quarnel::jsonpb
