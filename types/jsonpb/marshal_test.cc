/*
 * Builds records in code, prints them with the writer and compares the text byte for byte. Most
 * tests are tables of Case entries run by WriteCases, each pairing a record maker and options with
 * the expected text. The error tests compare messages instead, and several also check that the
 * returned text is empty. Because the comparison is exact, member order, escaping and white space
 * are all pinned here, and a change in the writer's layout shows up as a failed case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "account.pb.h"
#include "common.pb.h"
#include "executor.pb.h"
#include "google/protobuf/any.pb.h"
#include "google/protobuf/duration.pb.h"
#include "jsontest.pb.h"
#include "jsontest2.pb.h"
#include "transaction.pb.h"
#include "types/jsonpb/jsonpb.h"
#include "wallet.pb.h"

namespace quarnel::jsonpb {
namespace {

using google::protobuf::Message;

// Writes unset fields too, which makes visible how each kind of absent field looks: null, an empty
// list or a default value.
Marshaler Defaults() {
  Marshaler m;
  m.EmitDefaults = true;
  return m;
}
Marshaler Utf8() {
  Marshaler m;
  m.EnableUTF8BytesToString = true;
  return m;
}
// Two spaces per level. The flag adds EmitDefaults, which is needed to see an empty list laid out
// over lines.
Marshaler Indented(bool defaults = false) {
  Marshaler m;
  m.Indent = "  ";
  m.EmitDefaults = defaults;
  return m;
}
Marshaler Ints() {
  Marshaler m;
  m.EnumsAsInts = true;
  return m;
}
Marshaler Orig() {
  Marshaler m;
  m.OrigName = true;
  return m;
}

// One row of a table. It holds a function that makes the record and not the record itself: a
// vector filled from a braced list copies its elements, and a unique_ptr member could not be
// copied.
struct Case {
  const char* name;
  std::function<std::unique_ptr<Message>()> make;
  Marshaler opt;
  std::string want;
};

// Wraps a fill function into a maker of records of type T. T is named by the caller because the
// fill lambdas take auto* and give nothing to deduce it from. The maker keeps its own copy of
// fill, so it can run after the table is built.
template <typename T>
std::function<std::unique_ptr<Message>()> Make(std::function<void(T*)> fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(m.get());
    return std::unique_ptr<Message>(std::move(m));
  };
}

// Uses EXPECT and not ASSERT, so one failed row does not hide the rows after it. The row's name is
// printed with the failure.
void WriteCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto m = c.make();
    auto [got, err] = c.opt.MarshalToString(m.get());
    EXPECT_TRUE(err.ok()) << c.name << ": " << err.message();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Covers the record types of the chain itself: quoted 64-bit integers, byte strings as hex or
// text, escaping, key names, oneofs and lists. The rows with defaults also fix the declaration
// order.
TEST(MarshalTest, ChainRecords) {
  WriteCases({
      {"empty Int64", Make<::types::Int64>([](auto*) {}), {}, "{}"},
      {"Int64 0 with defaults", Make<::types::Int64>([](auto*) {}), Defaults(),
       R"({"data":"0"})"},
      {"Int64 5",
       Make<::types::Int64>([](auto* m) { m->set_data(5); }),
       {},
       R"({"data":"5"})"},
      {"Int64 min",
       Make<::types::Int64>(
           [](auto* m) { m->set_data(std::numeric_limits<int64_t>::min()); }),
       {},
       R"({"data":"-9223372036854775808"})"},
      {"Reply hex",
       Make<::types::Reply>([](auto* m) {
         m->set_isok(true);
         // The bytes of "ok" are 6f and 6b, hence "0x6f6b".
         m->set_msg("ok");
       }),
       {},
       R"({"isOk":true,"msg":"0x6f6b"})"},
      {"Reply utf8", Make<::types::Reply>([](auto* m) {
         m->set_isok(true);
         // The same two bytes as in the row before. With the UTF-8 option they come out as plain
         // text.
         m->set_msg("ok");
       }),
       Utf8(), R"({"isOk":true,"msg":"ok"})"},
      {"Reply invalid utf8 stays hex",
       Make<::types::Reply>([](auto* m) { m->set_msg("\xff\xfe"); }), Utf8(),
       R"({"msg":"0xfffe"})"},
      {"Reply utf8 escapes",
       Make<::types::Reply>([](auto* m) { m->set_msg("a<\n"); }), Utf8(),
       R"({"msg":"a\u003c\n"})"},
      {"Reply absent msg with defaults",
       Make<::types::Reply>([](auto* m) { m->set_isok(true); }), Defaults(),
       R"({"isOk":true,"msg":null})"},
      // An empty singular byte string counts as absent.
      {"Reply empty msg",
       Make<::types::Reply>([](auto* m) {
         m->set_isok(true);
         m->set_msg("");
       }),
       {},
       R"({"isOk":true})"},
      {"Transaction defaults in declaration order",
       Make<::types::Transaction>([](auto*) {}), Defaults(),
       R"({"execer":null,"payload":null,"signature":null,"fee":"0",)"
       R"("expire":"0","nonce":"0","to":"","groupCount":0,"header":null,)"
       R"("next":null})"},
      {"Transaction fields",
       Make<::types::Transaction>([](auto* m) {
         // The five letters are the bytes 63 6f 69 6e 73.
         m->set_execer("coins");
         m->mutable_signature()->set_ty(1);
         m->set_fee(100000);
         m->set_nonce(-1);
         // Set before the "to" field but expected after it: the order of the setters has no
         // influence on the text.
         m->set_groupcount(2);
         m->set_to("1Abc");
       }),
       {},
       R"({"execer":"0x636f696e73","signature":{"ty":1},"fee":"100000",)"
       R"("nonce":"-1","to":"1Abc","groupCount":2})"},
      {"present empty sub-record",
       Make<::types::Transaction>([](auto* m) { m->mutable_signature(); }),
       {},
       R"({"signature":{}})"},
      {"JSON name",
       Make<::types::ReqTokenPreCreate>(
           [](auto* m) { m->set_creator_addr("a"); }),
       {},
       R"({"creatorAddr":"a"})"},
      {"schema name", Make<::types::ReqTokenPreCreate>([](auto* m) {
         // The same record as in the row before, where the JSON name creatorAddr is the key. With
         // OrigName the schema name is used.
         m->set_creator_addr("a");
       }),
       Orig(), R"({"creator_addr":"a"})"},
      {"upper-case name kept",
       Make<::types::ConfigItem>([](auto* m) { m->set_ty(3); }),
       {},
       R"({"Ty":3})"},
      {"HTML-safe text",
       Make<::types::ReplyString>([](auto* m) { m->set_data("<&>"); }),
       {},
       R"({"data":"\u003c\u0026\u003e"})"},
      {"escapes",
       Make<::types::ReplyString>(
           [](auto* m) { m->set_data("\"\\\n\r\t\x01\b\x7f/"); }),
       {},
       "{\"data\":\"\\\"\\\\\\n\\r\\t\\u0001\\u0008\x7f/\"}"},
      {"line separators and invalid bytes",
       Make<::types::ReplyString>([](auto* m) {
         m->set_data("\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xff\xe2\x80");
       }),
       {},
       "{\"data\":\"\\u2028\\u2029\xc3\xa9\\ufffd\\ufffd\\ufffd\"}"},
      {"oneof at its first member's place",
       Make<::types::ConfigItem>([](auto* m) {
         m->set_key("k");
         m->set_ty(1);
         // The oneof member is set last but expected before "Ty", because the oneof is declared
         // ahead of that field.
         m->mutable_str()->set_value("v");
       }),
       {},
       R"({"key":"k","str":{"value":"v"},"Ty":1})"},
      {"oneof member holding defaults",
       Make<::types::ConfigItem>([](auto* m) { m->mutable_str(); }),
       {},
       R"({"str":{}})"},
      {"unset oneof left out with defaults",
       Make<::types::ConfigItem>([](auto*) {}), Defaults(),
       R"({"key":"","addr":"","Ty":0})"},
      {"list of records",
       Make<::types::Receipt>([](auto* m) {
         m->set_ty(2);
         m->add_kv()->set_key("k");
         // An element without any set field. It must print as {} and not vanish, or the list would
         // get shorter.
         m->add_kv();
       }),
       {},
       R"({"ty":2,"KV":[{"key":"0x6b"},{}]})"},
      {"list of byte strings keeps empty elements",
       Make<::types::ReqHashes>([](auto* m) {
         // List elements skip the presence check, so the empty one is "" here, where a singular
         // field would be left out.
         m->add_hashes("");
         m->add_hashes("\x01");
       }),
       {},
       R"({"hashes":["","0x01"]})"},
      {"absent list with defaults", Make<::types::ReqHashes>([](auto*) {}),
       Defaults(), R"({"hashes":[]})"},
  });
}

// Checks the line layout. An empty record has a blank line between its braces, while an empty list
// has just a line break before its closing bracket.
TEST(MarshalTest, Indentation) {
  WriteCases({
      {"empty record", Make<::types::Int64>([](auto*) {}), Indented(),
       "{\n\n}"},
      {"int and empty list",
       Make<::jsontest::Small>([](auto* m) { m->set_a(1); }), Indented(true),
       "{\n  \"a\": 1,\n  \"b\": [\n  ]\n}"},
      {"sub-record", Make<::types::Transaction>([](auto* m) {
         // The signature starts on a line at level 1, so its own member is at level 2 with four
         // spaces and its brace closes at level 1 with two.
         m->mutable_signature()->set_ty(1);
         m->set_fee(1);
       }),
       Indented(),
       "{\n  \"signature\": {\n    \"ty\": 1\n  },\n  \"fee\": \"1\"\n}"},
      {"list of records", Make<::jsontest::Nested>([](auto* m) {
         m->add_children()->set_a(1);
         // The second element is empty. Its blank line carries no indent, and its closing brace
         // stands at level 2 with four spaces.
         m->add_children();
       }),
       Indented(),
       "{\n  \"children\": [\n    {\n      \"a\": 1\n    },\n    {\n\n    }\n"
       "  ]\n}"},
      {"list of numbers", Make<::jsontest::Small>([](auto* m) {
         // Numbers in a list get a line each at level 2, just like records.
         m->add_b(1);
         m->add_b(2);
       }),
       Indented(), "{\n  \"b\": [\n    1,\n    2\n  ]\n}"},
      {"map", Make<::jsontest::Nested>([](auto* m) {
         (*m->mutable_m_str())["x"] = 1;
         (*m->mutable_m_str())["y"] = 2;
       }),
       Indented(), "{\n  \"mStr\": {\n    \"x\": 1,\n    \"y\": 2\n  }\n}"},
      {"tab indent", Make<::types::Int64>([](auto* m) { m->set_data(1); }),
       [] {
         // The lambda is called on the spot to build the options within the row. Indent may be any
         // text and is repeated once per level.
         Marshaler o;
         o.Indent = "\t";
         return o;
       }(),
       "{\n\t\"data\": \"1\"\n}"},
  });
}

// Covers the scalar types: enumerations, integers of each width, floating-point numbers, explicit
// presence and lists of scalars.
TEST(MarshalTest, ScalarsOfOtherRecordTypes) {
  using ::jsontest::Scalars;
  WriteCases({
      {"enum name",
       Make<Scalars>([](auto* m) { m->set_color(::jsontest::RED); }),
       {},
       R"({"color":"RED"})"},
      {"enum as int",
       Make<Scalars>([](auto* m) { m->set_color(::jsontest::RED); }), Ints(),
       R"({"color":1})"},
      {"enum without name",
       Make<Scalars>(
           [](auto* m) { m->set_color(static_cast<::jsontest::Color>(5)); }),
       {},
       R"({"color":5})"},
      {"enum list",
       Make<Scalars>([](auto* m) {
         m->add_r_color(::jsontest::GREEN);
         // The zero value stays in the list and is written by name. The test for defaults applies
         // to singular fields, not to elements.
         m->add_r_color(::jsontest::COLOR_UNSET);
       }),
       {},
       R"({"rColor":["GREEN","COLOR_UNSET"]})"},
      {"widths",
       Make<Scalars>([](auto* m) {
         m->set_i32(-1);
         m->set_u32(4294967295u);
         // The largest 64-bit value, 2^64 - 1, is quoted. The largest 32-bit one, 4294967295, is
         // bare. The wire encoding makes no difference: the fixed and signed variants below follow
         // the same rule by width.
         m->set_u64(std::numeric_limits<uint64_t>::max());
         m->set_s32(-2);
         m->set_s64(-5);
         m->set_f32(7);
         m->set_f64(8);
         m->set_sf32(-9);
         m->set_sf64(-10);
       }),
       {},
       R"({"i32":-1,"u32":4294967295,"u64":"18446744073709551615","s32":-2,)"
       R"("s64":"-5","f32":7,"f64":"8","sf32":-9,"sf64":"-10"})"},
      {"float32 shortest",
       Make<Scalars>([](auto* m) { m->set_fl(0.1f); }),
       {},
       R"({"fl":0.1})"},
      {"float32 large",
       Make<Scalars>([](auto* m) { m->set_fl(123456789.0f); }),
       {},
       R"({"fl":123456790})"},
      {"float32 max",
       Make<Scalars>(
           [](auto* m) { m->set_fl(std::numeric_limits<float>::max()); }),
       {},
       R"({"fl":3.4028235e+38})"},
      {"double exponent bounds",
       Make<Scalars>([](auto* m) {
         // Pins where the exponent form starts. 1e20 is written with all its digits and 1e21 is
         // not; 1e-6 is written as 0.000001 and 1e-7 is not.
         m->add_r_db(1e21);
         m->add_r_db(1e20);
         m->add_r_db(1e-6);
         m->add_r_db(1e-7);
         m->add_r_db(-1.5e-10);
         m->add_r_db(123.456);
         // The smallest positive double, which must not be rounded to zero.
         m->add_r_db(5e-324);
         // In a list negative zero is kept, sign included.
         m->add_r_db(-0.0);
       }),
       {},
       R"({"rDb":[1e+21,100000000000000000000,0.000001,1e-7,-1.5e-10,)"
       R"(123.456,5e-324,-0]})"},
      {"non-finite",
       Make<Scalars>([](auto* m) {
         m->add_r_db(std::numeric_limits<double>::quiet_NaN());
         m->add_r_db(std::numeric_limits<double>::infinity());
         m->add_r_db(-std::numeric_limits<double>::infinity());
         // Added last but expected first, since rFl is declared before rDb. Infinity survives the
         // widening from float to double.
         m->add_r_fl(std::numeric_limits<float>::infinity());
       }),
       {},
       R"({"rFl":["Infinity"],"rDb":["NaN","Infinity","-Infinity"]})"},
      {"NaN written, negative zero left out",
       Make<Scalars>([](auto* m) {
         // NaN differs from 0 and is therefore written. The negative zero below equals 0 and is
         // taken for the default.
         m->set_db(std::numeric_limits<double>::quiet_NaN());
         m->set_fl(-0.0f);
       }),
       {},
       R"({"db":"NaN"})"},
      {"defaults of a small record", Make<::jsontest::Small>([](auto*) {}),
       Defaults(), R"({"a":0,"b":[]})"},
      {"explicit presence: set to defaults",
       Make<Scalars>([](auto* m) {
         // Both fields have explicit presence, so being set is enough. The byte string prints as
         // "" and not as null, unlike one that was not set.
         m->set_opt_bytes("");
         m->set_opt_int(0);
       }),
       {},
       R"({"optBytes":"","optInt":0})"},
      {"64-bit lists quoted",
       Make<Scalars>([](auto* m) {
         // The quotes go around each element, not around the list.
         m->add_r_i64(1);
         m->add_r_i64(-2);
         m->add_r_u64(3);
       }),
       {},
       R"({"rI64":["1","-2"],"rU64":["3"]})"},
      {"bools and texts",
       Make<Scalars>([](auto* m) {
         m->add_r_b(true);
         // A false element and, below, an empty text element are kept, though as singular fields
         // they would be left out.
         m->add_r_b(false);
         m->add_r_str("");
         m->add_r_str("x");
       }),
       {},
       R"({"rStr":["","x"],"rB":[true,false]})"},
  });
}

TEST(MarshalTest, AllDefaultsOfOtherRecordTypes) {
  // The temporary record lives until the end of this full expression, so the raw pointer is valid
  // during the call. The text is returned by value and does not refer to it.
  auto [got, err] =
      Defaults().MarshalToString(std::make_unique<::jsontest::Scalars>().get());
  ASSERT_TRUE(err.ok()) << err.message();
  // Shows three kinds of absence side by side: "by" is null as an empty byte string, optBytes and
  // optInt are null as unset optional fields, and lists are []. The other fields print their zero
  // value.
  EXPECT_EQ(got,
            R"({"i32":0,"i64":"0","u32":0,"u64":"0","s32":0,"s64":"0","f32":0,)"
            R"("f64":"0","sf32":0,"sf64":"0","fl":0,"db":0,"b":false,"s":"",)"
            R"("by":null,"color":"COLOR_UNSET","optBytes":null,"optInt":null,)"
            R"("rI64":[],"rBytes":[],"rColor":[],"rStr":[],"rFl":[],"rDb":[],)"
            R"("rB":[],"rU64":[]})");
}

// A oneof member that holds its default is written even without EmitDefaults, because setting it
// is itself information. Map rows check the key order: -1, 9, 10 by value, and "<", "B", "a", "b"
// by byte (3c, 42, 61, 62). Sorting uses the raw key, before "<" is escaped.
TEST(MarshalTest, OneofsAndMaps) {
  using ::jsontest::Nested;
  WriteCases({
      {"scalar member holding default",
       Make<Nested>([](auto* m) { m->set_o_int(0); }),
       {},
       R"({"oInt":"0"})"},
      {"byte string member empty",
       Make<Nested>([](auto* m) { m->set_o_bytes(""); }),
       {},
       R"({"oBytes":""})"},
      {"text member empty",
       Make<Nested>([](auto* m) { m->set_o_str(""); }),
       {},
       R"({"oStr":""})"},
      {"record member",
       Make<Nested>([](auto* m) { m->mutable_o_msg()->set_a(2); }),
       {},
       R"({"oMsg":{"a":2}})"},
      {"signed keys by value",
       Make<Nested>([](auto* m) {
         (*m->mutable_m_i64())[-1] = "a";
         (*m->mutable_m_i64())[10] = "b";
         (*m->mutable_m_i64())[9] = "c";
       }),
       {},
       R"({"mI64":{"-1":"a","9":"c","10":"b"}})"},
      {"text keys by bytes, escaped",
       Make<Nested>([](auto* m) {
         (*m->mutable_m_str())["b"] = 1;
         (*m->mutable_m_str())["a"] = 2;
         (*m->mutable_m_str())["B"] = 3;
         (*m->mutable_m_str())["<"] = 4;
       }),
       {},
       R"({"mStr":{"\u003c":4,"B":3,"a":2,"b":1}})"},
      {"bool keys, byte values",
       Make<Nested>([](auto* m) {
         (*m->mutable_m_bool())[true] = "\x01";
         (*m->mutable_m_bool())[false] = "";
       }),
       {},
       R"({"mBool":{"false":"","true":"0x01"}})"},
      {"unsigned keys, enum values",
       Make<Nested>([](auto* m) {
         (*m->mutable_m_u32())[7] = static_cast<::jsontest::Color>(7);
         (*m->mutable_m_u32())[2] = ::jsontest::GREEN;
       }),
       {},
       R"({"mU32":{"2":"GREEN","7":7}})"},
      {"record values",
       Make<Nested>([](auto* m) {
         (*m->mutable_m_msg())[1].set_a(1);
         (*m->mutable_m_msg())[0];
       }),
       {},
       R"({"mMsg":{"0":{},"1":{"a":1}}})"},
      {"empty map with defaults", Make<::jsontest::Leafy>([](auto*) {}),
       Defaults(), R"({"m":{}})"},
      {"snake case key",
       Make<Nested>([](auto* m) { m->set_snake_case_name("x"); }),
       {},
       R"({"snakeCaseName":"x"})"},
  });
}

TEST(MarshalTest, WellKnownTypes) {
  using ::jsontest::Wkts;
  // Makes a record holding one duration. The numbers are captured by value because the maker runs
  // after this lambda has returned.
  auto dur = [](int64_t s, int32_t n) {
    return Make<Wkts>([s, n](auto* m) {
      // The mutable call also makes the sub-record present, so a duration of zero is written as
      // "0s" and not left out.
      m->mutable_dur()->set_seconds(s);
      m->mutable_dur()->set_nanos(n);
    });
  };
  // Here nanos count forwards from the second, even before the epoch: -1 s and 999999999 ns is one
  // nanosecond before 1970, written as 23:59:59.999999999.
  auto ts = [](int64_t s, int32_t n) {
    return Make<Wkts>([s, n](auto* m) {
      m->mutable_ts()->set_seconds(s);
      m->mutable_ts()->set_nanos(n);
    });
  };
  WriteCases({
      {"duration 3s", dur(3, 0), {}, R"({"dur":"3s"})"},
      {"duration 0", dur(0, 0), {}, R"({"dur":"0s"})"},
      {"duration 1.5s", dur(1, 500000000), {}, R"({"dur":"1.500s"})"},
      {"duration -1.5s", dur(-1, -500000000), {}, R"({"dur":"-1.500s"})"},
      {"duration -0.5s", dur(0, -500000000), {}, R"({"dur":"-0.500s"})"},
      {"duration 1s 1ns", dur(1, 1), {}, R"({"dur":"1.000000001s"})"},
      {"duration micro", dur(0, 1000), {}, R"({"dur":"0.000001s"})"},
      {"duration unchecked seconds",
       dur(std::numeric_limits<int64_t>::min(), 0),
       {},
       R"({"dur":"-9223372036854775808s"})"},
      {"timestamp epoch", ts(0, 0), {}, R"({"ts":"1970-01-01T00:00:00Z"})"},
      {"timestamp fraction",
       ts(1000000000, 500000000),
       {},
       R"({"ts":"2001-09-09T01:46:40.500Z"})"},
      {"timestamp before epoch",
       ts(-1, 999999999),
       {},
       R"({"ts":"1969-12-31T23:59:59.999999999Z"})"},
      {"timestamp leap day",
       ts(951782400, 0),
       {},
       R"({"ts":"2000-02-29T00:00:00Z"})"},
      {"wrappers",
       Make<Wkts>([](auto* m) {
         m->mutable_i64v()->set_value(5);
         m->mutable_u64v()->set_value(6);
         m->mutable_i32v()->set_value(7);
         // Present, but with no value set. The wrapper's presence is what counts, so 0 is expected
         // here and false for the next one.
         m->mutable_u32v();
         m->mutable_bv();
         m->mutable_sv()->set_value("<");
         m->mutable_dv()->set_value(1.5);
         // The float wrapper must print 0.1, as a plain float field does.
         m->mutable_fv()->set_value(0.1f);
       }),
       {},
       R"({"i64v":"5","u64v":"6","i32v":7,"u32v":0,"bv":false,"sv":"\u003c",)"
       R"("dv":1.5,"fv":0.1})"},
      {"bytes wrappers",
       Make<Wkts>([](auto* m) { m->mutable_byv()->set_value("\x01"); }),
       {},
       R"({"byv":"0x01"})"},
      {"present empty bytes wrapper",
       Make<Wkts>([](auto* m) { m->mutable_byv(); }),
       {},
       R"({"byv":""})"},
      {"struct, list and values",
       Make<Wkts>([](auto* m) {
         // The keys go in as b, a, c, d and are expected in sorted order. The struct prints as a
         // bare object without a "fields" key.
         auto& f = *m->mutable_st()->mutable_fields();
         f["b"].mutable_list_value()->add_values()->set_bool_value(true);
         // Setting the null member makes the Value present with a JSON null. A Value with no
         // member set would fail instead.
         f["b"].mutable_list_value()->add_values()->set_null_value(
             google::protobuf::NULL_VALUE);
         f["a"].set_number_value(1);
         // Makes an empty struct the value of "c", which prints as {}.
         f["c"].mutable_struct_value();
         f["d"].set_string_value("x");
         m->mutable_lv()->add_values()->set_number_value(0.5);
         // The quoted form of NaN is used inside a Value as well.
         m->mutable_val()->set_number_value(
             std::numeric_limits<double>::quiet_NaN());
       }),
       {},
       R"({"st":{"a":1,"b":[true,null],"c":{},"d":"x"},"lv":[0.5],"val":"NaN"})"},
      {"null value enum", Make<Wkts>([](auto*) {}), Defaults(),
       R"({"any":null,"dur":null,"ts":null,"st":null,"lv":null,"val":null,)"
       R"("i64v":null,"u64v":null,"i32v":null,"u32v":null,"bv":null,"sv":null,)"
       R"("byv":null,"dv":null,"fv":null,"nv":null,"anys":[],"vals":[]})"},
      {"value list",
       Make<Wkts>([](auto* m) {
         // A null element keeps its place in the list.
         m->add_vals()->set_null_value(google::protobuf::NULL_VALUE);
         m->add_vals()->set_string_value("s");
       }),
       {},
       R"({"vals":[null,"s"]})"},
      {"struct indented", Make<Wkts>([](auto* m) {
         (*m->mutable_st()->mutable_fields())["a"].set_bool_value(true);
       }),
       Indented(), "{\n  \"st\": {\n    \"a\": true\n  }\n}"},
  });
}

// Checks records that can be built but have no JSON form. The exact message is compared so that
// each row fails for its own reason.
TEST(MarshalTest, WellKnownTypeErrors) {
  struct ErrCase {
    const char* name;
    std::function<void(::jsontest::Wkts*)> fill;
    std::string want;
  };
  // The bounds are exclusive: 1000000000 and -1000000000 are the first values refused for a
  // duration. A timestamp refuses -1 already, because its nanos may not be negative.
  std::vector<ErrCase> cases = {
      {"duration nanos high",
       [](auto* m) { m->mutable_dur()->set_nanos(1000000000); },
       "ns out of range (-1000000000, 1000000000)"},
      {"duration nanos low",
       [](auto* m) { m->mutable_dur()->set_nanos(-1000000000); },
       "ns out of range (-1000000000, 1000000000)"},
      {"duration signs",
       [](auto* m) {
         // One second and minus one nanosecond point in opposite directions, which a duration may
         // not do. The next row has the signs swapped.
         m->mutable_dur()->set_seconds(1);
         m->mutable_dur()->set_nanos(-1);
       },
       "signs of seconds and nanos do not match"},
      {"duration signs negative seconds",
       [](auto* m) {
         m->mutable_dur()->set_seconds(-1);
         m->mutable_dur()->set_nanos(1);
       },
       "signs of seconds and nanos do not match"},
      {"timestamp nanos", [](auto* m) { m->mutable_ts()->set_nanos(-1); },
       "ns out of range [0, 1000000000)"},
      {"timestamp nanos high",
       [](auto* m) { m->mutable_ts()->set_nanos(1000000000); },
       "ns out of range [0, 1000000000)"},
      {"value without member", [](auto* m) { m->mutable_val(); }, "nil Value"},
      {"any of unknown type",
       [](auto* m) {
         // The message names the part after the last "/", not the whole URL.
         m->mutable_any()->set_type_url("type.example.com/types.Nope");
       },
       "unknown message type \"types.Nope\""},
  };
  for (const auto& c : cases) {
    ::jsontest::Wkts m;
    // The record is new in each round, so a bad field from one row cannot cause the failure of the
    // next.
    c.fill(&m);
    auto [got, err] = Marshaler().MarshalToString(&m);
    EXPECT_EQ(err.message(), c.want) << c.name;
    // Members printed before the failure must not reach the caller.
    EXPECT_EQ(got, "") << c.name;
  }
}

// An ordinary record is spread beside "@type", while a well-known type is put under "value". The
// test goes on to nested Any records and to stored bytes that cannot be decoded.
TEST(MarshalTest, Any) {
  google::protobuf::Any any;
  any.set_type_url("types.Int64");
  // Wire bytes written by hand: 08 is the tag of field 1 as a varint (1 << 3 | 0) and 05 is its
  // value, so data is 5.
  any.set_value(std::string("\x08\x05", 2));
  auto [plain, err] = Marshaler().MarshalToString(&any);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(plain, R"({"@type":"types.Int64","data":"5"})");
  auto [indented, err2] = Indented().MarshalToString(&any);
  ASSERT_TRUE(err2.ok()) << err2.message();
  EXPECT_EQ(indented, "{\n  \"@type\": \"types.Int64\",\n  \"data\": \"5\"\n}");

  google::protobuf::Any empty_rec;
  // No value bytes are set, which decodes to an empty record, so "@type" stands alone. The prefix
  // "x/" plays no part in finding the type but is kept in the output.
  empty_rec.set_type_url("x/types.Int64");
  EXPECT_EQ(Marshaler().MarshalToString(&empty_rec).value,
            R"({"@type":"x/types.Int64"})");

  google::protobuf::Duration d;
  d.set_seconds(3);
  google::protobuf::Any wkt;
  // PackFrom stores the serialized duration and a URL with the type.googleapis.com/ prefix, as the
  // expected text shows.
  wkt.PackFrom(d);
  EXPECT_EQ(
      Marshaler().MarshalToString(&wkt).value,
      R"({"@type":"type.googleapis.com/google.protobuf.Duration","value":"3s"})");
  EXPECT_EQ(
      Indented().MarshalToString(&wkt).value,
      "{\n  \"@type\": \"type.googleapis.com/google.protobuf.Duration\",\n"
      "  \"value\": \"3s\"\n}");

  // An Any inside a record, and one inside an Any.
  ::jsontest::Wkts outer;
  // Packs an Any into an Any. The inner one is a well-known type itself, so the expected text has
  // "value" inside "value".
  outer.mutable_any()->PackFrom(wkt);
  EXPECT_EQ(
      Marshaler().MarshalToString(&outer).value,
      R"({"any":{"@type":"type.googleapis.com/google.protobuf.Any",)"
      R"("value":{"@type":"type.googleapis.com/google.protobuf.Duration",)"
      R"("value":"3s"}}})");

  // Undecodable value bytes fail with the decoding's error.
  google::protobuf::Any bad;
  bad.set_type_url("types.Int64");
  // A tag with no value after it, so the bytes end in the middle of the field.
  bad.set_value("\x08");
  auto [text, berr] = Marshaler().MarshalToString(&bad);
  EXPECT_FALSE(berr.ok());
  EXPECT_EQ(text, "");
}

// Knows a single URL that the default lookup would not, and fails for others with its own message.
// Both outcomes show which resolver was asked.
class FixedResolver : public AnyResolver {
 public:
  Result<std::unique_ptr<Message>> Resolve(
      std::string_view url) const override {
    if (url == "short") return {std::make_unique<::types::Int64>(), nullptr};
    return {nullptr, NewError("resolver says no")};
  }
};

TEST(MarshalTest, AnyResolverIsUsed) {
  FixedResolver r;
  Marshaler o;
  o.AnyResolver = &r;
  google::protobuf::Any any;
  any.set_type_url("short");
  any.set_value(std::string("\x08\x07", 2));
  EXPECT_EQ(o.MarshalToString(&any).value, R"({"@type":"short","data":"7"})");
  // The default lookup finds this type, as the Any test shows. The error here proves that a given
  // resolver replaces the default and that there is no second try.
  any.set_type_url("types.Int64");
  EXPECT_EQ(o.MarshalToString(&any).err.message(), "resolver says no");
}

// Extensions follow the declared fields, with their full name in brackets as the key.
TEST(MarshalTest, Extensions) {
  ::jsontest::Extendable m;
  m.set_base(1);
  m.AddExtension(::jsontest::ext_list, "a");
  m.AddExtension(::jsontest::ext_list, "b");
  // Set after the list but expected before it: extensions are written by ascending field number,
  // not in the order they were set.
  m.SetExtension(::jsontest::ext_num, 5);
  m.MutableExtension(::jsontest::ext_leaf)->set_x(2);
  EXPECT_EQ(
      Marshaler().MarshalToString(&m).value,
      R"({"base":1,"[jsontest.ext_num]":"5","[jsontest.ext_list]":["a","b"],)"
      R"("[jsontest.ext_leaf]":{"x":2}})");
}

// Checks which required fields are demanded and that the search reaches sub-records, lists, map
// values and extensions.
TEST(MarshalTest, RequiredFields) {
  // Gives a record that passes the check, which each row then breaks in one place. The required
  // number is left unset on purpose, since the check looks at byte strings and sub-records.
  auto complete = [] {
    ::jsontest::Strict s;
    s.set_req_blob("b");
    // Creating the sub-record is enough to make it present; it may stay empty.
    s.mutable_req_leaf();
    return s;
  };
  struct ReqCase {
    const char* name;
    std::function<void(::jsontest::Strict*)> change;
    std::string want;
  };
  // The field named in the message shows how far the search got. An empty child lacks ReqBlob
  // first, while the list element has its blob set and is stopped at ReqLeaf. The empty text in
  // the first row stands for success.
  std::vector<ReqCase> cases = {
      {"complete (an unset required number is not looked at)", [](auto*) {},
       ""},
      {"blob", [](auto* s) { s->clear_req_blob(); },
       "required field \"ReqBlob\" is not set"},
      {"record", [](auto* s) { s->clear_req_leaf(); },
       "required field \"ReqLeaf\" is not set"},
      {"in a sub-record", [](auto* s) { s->mutable_child(); },
       "required field \"ReqBlob\" is not set"},
      {"in a list", [](auto* s) { s->add_list()->set_req_blob("x"); },
       "required field \"ReqLeaf\" is not set"},
      {"in a map value", [](auto* s) { (*s->mutable_by_name())["k"]; },
       "required field \"ReqBlob\" is not set"},
  };
  for (const auto& c : cases) {
    auto s = complete();
    c.change(&s);
    EXPECT_EQ(CheckRequiredFields(s).message(), c.want) << c.name;
    auto [text, err] = Marshaler().MarshalToString(&s);
    // The writer must return the same message as the direct check, since it runs that check before
    // printing.
    EXPECT_EQ(err.message(), c.want) << c.name;
  }
  ::jsontest::Extendable e;
  // Creates an empty Strict record as an extension. It lacks its blob, so the search has to look
  // into extensions as well.
  e.MutableExtension(::jsontest::ext_strict);
  EXPECT_EQ(CheckRequiredFields(e).message(),
            "required field \"ReqBlob\" is not set");
}

TEST(MarshalTest, NullRecordAndSinkErrors) {
  EXPECT_EQ(Marshaler().MarshalToString(nullptr).err.message(),
            "Marshal called with nil");

  // A sink that refuses each write. Its error is kept in a member so that the test can compare it
  // with what Marshal returns.
  class Failing : public Writer {
   public:
    Error Write(std::string_view) override { return err; }
    Error err = NewError("disk full");
  } sink;
  ::types::Int64 m;
  // The record itself is fine, so the error can come from the sink alone, and it must be passed on
  // unchanged.
  EXPECT_EQ(Marshaler().Marshal(sink, &m), sink.err);
}

// A record nested too deeply must give an error and no text, while moderate depth must still work.
TEST(MarshalTest, DeepRecordsFailInsteadOfOverflowing) {
  ::jsontest::Nested root;
  ::jsontest::Nested* cur = &root;
  // Each step creates a child in the current record and moves into it, which gives 1001 records
  // counting the root.
  for (int i = 0; i < 1000; ++i) cur = cur->mutable_child();
  auto [text, err] = Marshaler().MarshalToString(&root);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(text, "");

  ::jsontest::Nested shallow;
  cur = &shallow;
  // 101 records counting the root, which must be within the limit. Together the two loops bracket
  // the limit without fixing its exact value.
  for (int i = 0; i < 100; ++i) cur = cur->mutable_child();
  EXPECT_TRUE(Marshaler().MarshalToString(&shallow).err.ok());
}

}  // namespace
}  // namespace quarnel::jsonpb
