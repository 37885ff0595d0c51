/*
 * Pins the exact text that String gives, including the space after each field. Most records are
 * built with generated setters; unknown fields have no setter, so the last test decodes raw bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec_testdata.pb.h"
#include "common.pb.h"
#include "executor.pb.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"

namespace quarnel::codec {
namespace {

TEST(TextTest, CompactForm) {
  pb::Transaction tx;
  EXPECT_EQ(String(tx), "");
  EXPECT_EQ(String(static_cast<const Message*>(nullptr)), "<nil>");
  tx.set_fee(100000);
  tx.mutable_signature()->set_ty(1);
  EXPECT_EQ(String(tx), "signature:<ty:1 > fee:100000 ");
  // Clear empties the sub-record but leaves it present in its parent, so the name still prints.
  tx.mutable_signature()->Clear();
  EXPECT_EQ(String(tx), "signature:<> fee:100000 ");

  pb::Signature s;
  s.set_ty(-2);
  EXPECT_EQ(String(s), "ty:-2 ");

  pb::ReqHash h;
  h.set_hash("h");
  h.set_upgrade(true);
  EXPECT_EQ(String(h), "hash:\"h\" upgrade:true ");

  pb::TxHashList l;
  // An empty element of a repeated field still prints, whereas an empty single string would be
  // left out.
  l.add_hashes("");
  l.add_hashes("a");
  l.add_expire(1);
  l.add_expire(300);
  EXPECT_EQ(String(l), "hashes:\"\" hashes:\"a\" expire:1 expire:300 ");

  codectest::Scalars sc;
  sc.set_u64(UINT64_MAX);
  sc.set_color(codectest::COLOR_RED);
  EXPECT_EQ(String(sc), "u64:18446744073709551615 color:COLOR_RED ");
}

TEST(TextTest, QuotesBytesWithOctalEscapes) {
  pb::Transaction tx;
  // The tilde, 0x7E, is the last byte printed as itself; 0x7F already needs an escape.
  tx.set_execer(std::string("a\n\r\t\"\\ ~\x01\x7f\xff", 11));
  tx.set_to("\xc3\xa9");
  EXPECT_EQ(
      String(tx),
      "execer:\"a\\n\\r\\t\\\"\\\\ ~\\001\\177\\377\" to:\"\\303\\251\" ");
  pb::KeyValue kv;
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  kv.set_key(std::string("\0", 1));
  EXPECT_EQ(String(kv), "key:\"\\000\" ");
}

TEST(TextTest, OneofAtItsPlaceInDeclarationOrder) {
  pb::ConfigItem c;
  c.set_key("k");
  c.set_ty(1);
  c.mutable_str()->set_value("v");
  EXPECT_EQ(String(c), "key:\"k\" str:<value:\"v\" > Ty:1 ");
  // Selecting another member of the oneof drops the first, so str disappears from the text.
  c.mutable_arr();
  EXPECT_EQ(String(c), "key:\"k\" arr:<> Ty:1 ");

  codectest::Action a;
  a.set_ty(203);
  // The generated accessors are in lower case, but the text keeps the schema's spelling, hence
  // revokeOrder and orderID below.
  a.mutable_revokeorder()->set_orderid(5);
  EXPECT_EQ(String(a), "revokeOrder:<orderID:5 > ty:203 ");
}

TEST(TextTest, UnknownFieldsLast) {
  // Each tag is the field number times 8 plus the wire type, so 15 * 8 + 5 = 0x7d starts a
  // fixed32. The known field comes last in the input yet prints first.
  pb::Signature s;
  // 15:5, 15:fixed32 1, 15:fixed64 2, 15:"h\n", 15 group {1:1}, then ty 1.
  const std::string in(
      "\x78\x05"
      "\x7d\x01\x00\x00\x00"
      "\x79\x02\x00\x00\x00\x00\x00\x00\x00"
      "\x7a\x02h\n"
      "\x7b\x08\x01\x7c"
      "\x08\x01",
      26);
  ASSERT_TRUE(Decode(in, &s).ok());
  EXPECT_EQ(String(s), "ty:1 15:5 15:1 15:2 15:\"h\\n\" 15 { 1:1 } ");
}

}  // namespace
}  // namespace quarnel::codec
