/*
 * Tests the record codec from three sides: fixed byte strings for encoding, decoding and error
 * texts; the choice of fast path per record type; and seeded random records that compare the fast
 * paths with the exact ones. Expected bytes are written as spaced hex, turned into bytes by Hex
 * and printed back by ToHex, so a mismatch shows as readable hex. The random part fills records
 * through Filler and checks Encode, Size, EncodeSlow, Decode and DecodeSlow against RefEncode, a
 * separate encoder written here with reflection. A global test environment marks one schema file
 * as the older form before the tests run, and the tests on older records depend on that.
 */
#include "types/codec/codec.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "blockchain.pb.h"
#include "codec_older.pb.h"
#include "codec_testdata.pb.h"
#include "common.pb.h"
#include "executor.pb.h"
#include "testing/hex.h"
#include "transaction.pb.h"
#include "types/codec/codec_plan.h"
#include "types/codec/registry.h"

namespace quarnel::codec {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Reflection;
using google::protobuf::UnknownFieldSet;

// "0a 01 6b" -> bytes.
std::string Hex(std::string_view text) { return testhex::Unhex(text); }

// Gives lower-case hex with single spaces and none at either end, so two strings compare equal
// exactly when their bytes do. The loop variable must be unsigned: with a signed char, a byte such
// as 0xff would shift to a negative index into kDigits.
std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Uses EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. After a failure the caller therefore goes on with the bytes that Encode handed back.
std::string MustEncode(const Message& m) {
  auto [bytes, err] = Encode(m);
  EXPECT_TRUE(err.ok()) << err.message();
  return bytes;
}

// Writes the unknown-field store of this one record by itself, without the known fields and
// without the unknown fields that sub-records hold.
std::string UnknownOf(const Message& m) {
  std::string s;
  m.GetReflection()->GetUnknownFields(m).SerializeToString(&s);
  return s;
}

codectest::Asset MakeAsset(const char* execer, const char* symbol) {
  codectest::Asset a;
  a.set_execer(execer);
  a.set_symbol(symbol);
  return a;
}

// The records of the schema files of the test binary, with the registry's
// record count checked against the chain's files so a new schema file is
// not silently left out.
std::vector<const Descriptor*> AllRecordTypes() {
  // Schema files whose records the registry is expected to cover. A registered record defined in a
  // file that is not listed here makes the count check below fail.
  static const char* const kChainFiles[] = {
      "account.proto",   "blockchain.proto",  "common.proto", "db.proto",
      "executor.proto",  "p2p.proto",         "pbft.proto",   "rpc.proto",
      "statistic.proto", "transaction.proto", "wallet.proto"};
  std::vector<const Descriptor*> out;
  size_t registered = 0;
  for (const char* name : kChainFiles) {
    const FileDescriptor* f =
        DescriptorPool::generated_pool()->FindFileByName(name);
    // A listed file that is absent from the generated pool is passed over, so its records are
    // neither returned nor counted.
    if (f == nullptr) continue;
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* d = f->message_type(i);
      // A record without a registry entry is still returned, so it takes part in the equivalence
      // tests. It just does not raise the count.
      if (FindType(d->full_name()) != nullptr) ++registered;
      out.push_back(d);
    }
  }
  // An EXPECT, so a wrong count marks the calling test as failed but still leaves it a full list
  // to work with.
  EXPECT_EQ(registered, RegisteredTypeCount());
  for (const char* name : {"codec_testdata.proto", "codec_older.proto"}) {
    const FileDescriptor* f =
        DescriptorPool::generated_pool()->FindFileByName(name);
    for (int i = 0; i < f->message_type_count(); ++i) {
      out.push_back(f->message_type(i));
    }
  }
  return out;
}

// Switches codec_older.proto to the older form. The object is registered during static
// initialisation, gtest runs SetUp once before the first test, and gtest takes ownership of the
// pointer, so nothing here deletes it.
class OlderFormEnv : public ::testing::Environment {
 public:
  void SetUp() override { SetOlderForm("codec_older.proto"); }
};
::testing::Environment* const kOlderEnv =
    ::testing::AddGlobalTestEnvironment(new OlderFormEnv);

// ---------------------------------------------------------------------------
// Known encodings

struct EncodeCase {
  // One encoding vector: a label for the failure trace, a function that builds a fresh record for
  // each use, and the expected bytes in hex.
  const char* name;
  std::function<std::unique_ptr<Message>()> make;
  const char* want;
};

// Runs each vector through Encode, Size and EncodeSlow, which must agree on the same bytes. The
// tags can be read as number times 8 plus wire type: 30 is field 6 as a varint, 1a is field 3 with
// a length.
TEST(CodecTest, EncodesKnownVectors) {
  const EncodeCase cases[] = {
      {"signature ty 1",
       [] {
         auto m = std::make_unique<pb::Signature>();
         m->set_ty(1);
         return m;
       },
       "08 01"},
      {"empty transaction", [] { return std::make_unique<pb::Transaction>(); },
       ""},
      {"empty block", [] { return std::make_unique<pb::Block>(); }, ""},
      {"nonce -1",
       [] {
         // A negative int64 is written as its 64-bit two's complement, seven bits to a byte. Nine
         // ff bytes carry 63 bits and the final 01 carries the last one, so -1 takes ten bytes.
         auto m = std::make_unique<pb::Transaction>();
         m->set_nonce(-1);
         return m;
       },
       "30 ff ff ff ff ff ff ff ff ff 01"},
      {"present empty signature",
       [] {
         auto m = std::make_unique<pb::Transaction>();
         // Calling the mutable accessor is enough to make the sub-record present. It is then
         // written with length 0, unlike a zero scalar, which is left out.
         m->mutable_signature();
         return m;
       },
       "1a 00"},
      {"execer and fee",
       [] {
         auto m = std::make_unique<pb::Transaction>();
         m->set_execer("coins");
         // 100000 becomes a0 8d 06, because 0x20 + 0x0d * 128 + 0x06 * 16384 = 32 + 1664 + 98304.
         m->set_fee(100000);
         return m;
       },
       "0a 05 63 6f 69 6e 73 20 a0 8d 06"},
      {"group count after to",
       [] {
         auto m = std::make_unique<pb::Transaction>();
         // The setters are called out of number order on purpose of the check: the output must
         // follow the field numbers 5, 7 and 8 whatever the order of the calls.
         m->set_groupcount(2);
         m->set_to("a");
         m->set_expire(100);
         return m;
       },
       "28 64 3a 01 61 40 02"},
      {"config item: Ty before the oneof member",
       [] {
         auto m = std::make_unique<pb::ConfigItem>();
         m->set_key("k");
         // Ty has number 11 (tag 58) and str has number 4 (tag 22), yet Ty comes first. Plain
         // fields go out before oneof members, so sorting by number alone would give the wrong
         // bytes.
         m->set_ty(1);
         m->mutable_str()->set_value("v");
         return m;
       },
       "0a 01 6b 58 01 22 03 1a 01 76"},
      {"config item: empty member written",
       [] {
         auto m = std::make_unique<pb::ConfigItem>();
         m->mutable_arr();
         return m;
       },
       "1a 00"},
      {"packed expire",
       [] {
         auto m = std::make_unique<pb::TxHashList>();
         m->add_expire(1);
         // The two values share one tag and one length: 01 for 1 and ac 02 for 300 (0x2c + 2 *
         // 128) make three bytes, hence 1a 03.
         m->add_expire(300);
         return m;
       },
       "1a 03 01 ac 02"},
      {"packed negative",
       [] {
         auto m = std::make_unique<pb::TxHashList>();
         m->add_expire(-1);
         return m;
       },
       "1a 0a ff ff ff ff ff ff ff ff ff 01"},
      {"key value",
       [] {
         auto m = std::make_unique<pb::KeyValue>();
         m->set_key("k");
         m->set_value("v");
         return m;
       },
       "0a 01 6b 12 01 76"},
      {"receipt",
       [] {
         auto m = std::make_unique<pb::Receipt>();
         m->set_ty(2);
         auto* kv = m->add_kv();
         kv->set_key("k");
         kv->set_value("v");
         auto* log = m->add_logs();
         log->set_ty(1);
         log->set_log("x");
         return m;
       },
       "08 02 12 06 0a 01 6b 12 01 76 1a 05 08 01 12 01 78"},
      {"list keeps empty elements",
       [] {
         auto m = std::make_unique<pb::TxHashList>();
         // An empty element still takes a tag and a zero length. Dropping it the way an empty
         // singular field is dropped would change the number of elements on reading.
         m->add_hashes("");
         m->add_hashes("a");
         return m;
       },
       "0a 00 0a 01 61"},
      {"negative int32",
       [] {
         auto m = std::make_unique<pb::Signature>();
         // An int32 is sign-extended to 64 bits before it is written, so -2 takes ten bytes like a
         // negative int64. Encoding its 32-bit pattern would give five bytes instead.
         m->set_ty(-2);
         return m;
       },
       "08 fe ff ff ff ff ff ff ff ff 01"},
      {"bool",
       [] {
         auto m = std::make_unique<pb::ReqHash>();
         m->set_hash("h");
         m->set_upgrade(true);
         return m;
       },
       "0a 01 68 10 01"},
      {"limit order action: ty before member 1",
       [] {
         auto m = std::make_unique<codectest::Action>();
         // 201 is c9 01 (0x49 + 128). The order has length 2a, which is 42: two assets of 15 bytes
         // with their prefixes, 5 bytes each for price and amount, and 2 for op.
         m->set_ty(201);
         auto* lo = m->mutable_limitorder();
         *lo->mutable_leftasset() = MakeAsset("coins", "zebo");
         *lo->mutable_rightasset() = MakeAsset("token", "MOLT");
         lo->set_price(100000000);
         lo->set_amount(100000000);
         lo->set_op(2);
         return m;
       },
       "30 c9 01 0a 2a 0a 0d 0a 05 63 6f 69 6e 73 12 04 7a 65 62 6f 12 0d 0a "
       "05 74 6f 6b 65 6e 12 04 4d 4f 4c 54 18 80 c2 d7 2f 20 80 c2 d7 2f 28 "
       "02"},
      {"revoke action",
       [] {
         auto m = std::make_unique<codectest::Action>();
         m->set_ty(203);
         m->mutable_revokeorder()->set_orderid(5);
         return m;
       },
       "30 cb 01 1a 02 08 05"},
      {"oneof above plain fields",
       [] {
         auto m = std::make_unique<codectest::Tail>();
         // The member has number 6 and the plain field number 1, so here the number order and the
         // rule of plain fields first lead to the same bytes.
         m->mutable_y()->set_orderid(1);
         m->set_a(3);
         return m;
       },
       "08 03 32 02 08 01"},
      {"every scalar kind",
       [] {
         auto m = std::make_unique<codectest::Scalars>();
         // The sint32 value -1 is zigzag-coded to 1, so it takes one byte rather than ten. The
         // same mapping gives the single body byte 01 for r_s64 further on.
         m->set_s32(-1);
         m->set_f32(1);
         // Tag 51 is field 10 as eight fixed bytes, with the lowest byte first, so -2 starts with
         // fe.
         m->set_sf64(-2);
         m->set_b(true);
         m->set_color(codectest::COLOR_RED);
         // This list is declared without packing, so its tag d8 02 (field 43 as a varint) is
         // repeated before each element, while r_f32 and r_s64 get one tag and a byte count.
         m->add_unpacked(1);
         m->add_unpacked(2);
         m->add_r_f32(7);
         m->add_r_s64(-1);
         return m;
       },
       "28 01 3d 01 00 00 00 51 fe ff ff ff ff ff ff ff 68 01 80 01 01 "
       "b2 01 01 01 ba 01 04 07 00 00 00 d8 02 01 d8 02 02"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> m = c.make();
    // Passing the expected text through Hex and ToHex gives both sides the same spacing, however
    // the literal was split in the table.
    EXPECT_EQ(ToHex(MustEncode(*m)), ToHex(Hex(c.want)));
    EXPECT_EQ(Size(*m), Hex(c.want).size());
    // The exact encoder is called directly, so a vector still checks it when Encode picks another
    // path for the record type.
    auto [slow, err] = internal::EncodeSlow(*m);
    EXPECT_TRUE(err.ok());
    EXPECT_EQ(ToHex(slow), ToHex(Hex(c.want)));
  }
}

// A null record is an error when encoding and when decoding into it, even with empty input, while
// its size is simply 0.
TEST(CodecTest, NullRecord) {
  auto [bytes, err] = Encode(static_cast<const Message*>(nullptr));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "proto: Marshal called with nil");
  EXPECT_EQ(Size(static_cast<const Message*>(nullptr)), 0u);
  EXPECT_FALSE(Decode("", nullptr).ok());
}

// The two bytes already in the string, 78 79, must stay in front of the new record.
TEST(CodecTest, EncodeAppendKeepsWhatIsThere) {
  pb::Signature s;
  s.set_ty(1);
  std::string out = "xy";
  EXPECT_TRUE(EncodeAppend(s, &out).ok());
  EXPECT_EQ(ToHex(out), "78 79 08 01");
}

// ---------------------------------------------------------------------------
// Decoding

TEST(CodecTest, DecodesRepeatedAndReorderedFields) {
  {
    // Field 3 arrives here as tag 18, one tag per element, although it is written packed. Both
    // forms are read, and encoding again gives the packed form.
    pb::TxHashList l;
    ASSERT_TRUE(Decode(Hex("18 01 18 ac 02"), &l).ok());
    ASSERT_EQ(l.expire_size(), 2);
    EXPECT_EQ(l.expire(0), 1);
    EXPECT_EQ(l.expire(1), 300);
    EXPECT_EQ(ToHex(MustEncode(l)), "1a 03 01 ac 02");
    // Packed and one tag per element, mixed.
    ASSERT_TRUE(Decode(Hex("1a 01 01 18 ac 02 1a 01 05"), &l).ok());
    // Three elements, not five: Decode clears the record first, so the two read before are gone.
    // The new ones are 1 from a packed run, 300 from a single tag and 5 from another packed run.
    EXPECT_EQ(l.expire_size(), 3);
    EXPECT_EQ(l.expire(2), 5);
  }
  {
    // A scalar read again replaces; a sub-record read again is merged.
    pb::Transaction tx;
    // The two signature parts hold 08 01 (ty) and 12 01 aa (pubkey). After the merge both are set,
    // while fee, read as 1 and then 2, ends as 2.
    ASSERT_TRUE(
        Decode(Hex("20 01 1a 02 08 01 20 02 1a 03 12 01 aa 30 05"), &tx).ok());
    EXPECT_EQ(tx.fee(), 2);
    EXPECT_EQ(tx.nonce(), 5);
    EXPECT_EQ(tx.signature().ty(), 1);
    EXPECT_EQ(tx.signature().pubkey(), "\xaa");
    // What came in as two signature parts with a fee between them goes out as one signature, in
    // number order.
    EXPECT_EQ(ToHex(MustEncode(tx)), "1a 05 08 01 12 01 aa 20 02 30 05");
  }
  {
    // A zero read explicitly replaces too.
    pb::Signature s;
    ASSERT_TRUE(Decode(Hex("08 05 08 00"), &s).ok());
    EXPECT_EQ(s.ty(), 0);
  }
  {
    // Lists append.
    pb::Receipt r;
    // The plain field ty stands between the two logs entries. List elements need not be adjacent
    // in the input to end up in the same list.
    ASSERT_TRUE(Decode(Hex("1a 02 08 01 08 02 1a 02 08 03"), &r).ok());
    ASSERT_EQ(r.logs_size(), 2);
    EXPECT_EQ(r.logs(0).ty(), 1);
    EXPECT_EQ(r.logs(1).ty(), 3);
    EXPECT_EQ(r.ty(), 2);
  }
}

// The input 20 05 carries fee alone. Decode must bring nonce back to 0, while DecodeMerge must
// leave the 3 that was set before.
TEST(CodecTest, DecodeResetsDecodeMergeDoesNot) {
  pb::Transaction tx;
  tx.set_fee(9);
  tx.set_nonce(3);
  ASSERT_TRUE(Decode(Hex("20 05"), &tx).ok());
  EXPECT_EQ(tx.fee(), 5);
  EXPECT_EQ(tx.nonce(), 0);
  tx.set_nonce(3);
  ASSERT_TRUE(DecodeMerge(Hex("20 07"), &tx).ok());
  EXPECT_EQ(tx.fee(), 7);
  EXPECT_EQ(tx.nonce(), 3);
}

TEST(CodecTest, OneofReadTwiceKeepsOnlyTheSecond) {
  {
    // limitOrder{price 5} then limitOrder{amount 7}: a merge would keep the
    // price.
    codectest::Action a;
    // The plain field ty (30 01) sits between the two copies of the member. It must survive the
    // replacement, since clearing concerns the member and not the record.
    ASSERT_TRUE(Decode(Hex("0a 02 18 05 30 01 0a 02 20 07"), &a).ok());
    ASSERT_TRUE(a.has_limitorder());
    EXPECT_EQ(a.limitorder().price(), 0);
    EXPECT_EQ(a.limitorder().amount(), 7);
    EXPECT_EQ(a.ty(), 1);
  }
  {
    codectest::Action a;
    // A different member of the same oneof takes the place of the first, so limitOrder is gone and
    // revokeOrder holds 9.
    ASSERT_TRUE(Decode(Hex("0a 02 18 05 1a 02 08 09"), &a).ok());
    ASSERT_TRUE(a.has_revokeorder());
    EXPECT_EQ(a.revokeorder().orderid(), 9);
  }
  {
    pb::ConfigItem c;
    // Each of the two members holds a list with one value. Merging them would give the list a, b,
    // so a size of 1 proves that the first was thrown away.
    ASSERT_TRUE(Decode(Hex("1a 03 1a 01 61 1a 03 1a 01 62"), &c).ok());
    ASSERT_TRUE(c.has_arr());
    ASSERT_EQ(c.arr().value_size(), 1);
    EXPECT_EQ(c.arr().value(0), "b");
  }
  {
    // Members numbered above the plain fields: generated parsing would
    // merge here.
    codectest::Tail t;
    // The second copy of the member is empty, so a merge would leave orderid at 5. Replacement has
    // to bring it back to 0 and still leave the member present.
    ASSERT_TRUE(Decode(Hex("32 02 08 05 32 00"), &t).ok());
    ASSERT_TRUE(t.has_y());
    EXPECT_EQ(t.y().orderid(), 0);
  }
  {
    // DecodeMerge replaces a member set before as well.
    codectest::Action a;
    a.mutable_limitorder()->set_price(5);
    ASSERT_TRUE(DecodeMerge(Hex("0a 02 20 07"), &a).ok());
    EXPECT_EQ(a.limitorder().price(), 0);
    EXPECT_EQ(a.limitorder().amount(), 7);
  }
}

// An input with fields that Signature does not know, and what the same record encodes to
// afterwards.
struct UnknownCase {
  const char* name;
  const char* input;
  int ty;             // Signature.ty after decoding
  const char* again;  // encoding after decoding
};

// In the first case 78 05 is field 15, which is unknown, and 08 01 is ty. The known field is
// written first, so the two swap places. A known number with the wrong wire type, as in 0a 01 05,
// is kept as unknown as well and leaves ty at 0.
TEST(CodecTest, KeepsUnknownFieldsAndWritesThemLast) {
  const UnknownCase cases[] = {
      {"unknown varint first", "78 05 08 01", 1, "08 01 78 05"},
      {"known number, wrong wire type", "0a 01 05", 0, "0a 01 05"},
      {"fixed32", "7d 01 02 03 04 08 02", 2, "08 02 7d 01 02 03 04"},
      {"fixed64", "79 01 02 03 04 05 06 07 08", 0,
       "79 01 02 03 04 05 06 07 08"},
      {"group skipped as a unit", "7b 08 01 0a 01 61 7c 08 03", 3,
       "08 03 7b 08 01 0a 01 61 7c"},
      {"nested groups", "7b 83 01 08 01 84 01 7c", 0,
       "7b 83 01 08 01 84 01 7c"},
      {"order read kept", "a0 01 01 08 01 98 01 02", 1,
       "08 01 a0 01 01 98 01 02"},
      {"field number 0 kept", "00 05", 0, "00 05"},
      // The unknown-field store holds values, not bytes: non-minimal
      // varints and a mismatched end-group number come back normalised.
      {"non-minimal varint", "78 85 00", 0, "78 05"},
      {"end-group of another number", "7b 08 01 0c", 0, "7b 08 01 7c"},
  };
  for (const UnknownCase& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Signature s;
    Error err = Decode(Hex(c.input), &s);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(s.ty(), c.ty);
    EXPECT_EQ(ToHex(MustEncode(s)), ToHex(Hex(c.again)));
    // Size has to count the unknown fields too, in the form in which they are written back.
    EXPECT_EQ(Size(s), Hex(c.again).size());
  }
}

TEST(CodecTest, UnknownFieldsOfTheSchemaExamples) {
  {
    pb::ReceiptData rd;
    // These are the bytes of the receipt vector above, read as another type that knows fields 1
    // and 3 but not 2. The key-value entry turns into an unknown field and moves to the end.
    ASSERT_TRUE(
        Decode(Hex("08 02 12 06 0a 01 6b 12 01 76 1a 05 08 01 12 01 78"), &rd)
            .ok());
    EXPECT_EQ(rd.ty(), 2);
    ASSERT_EQ(rd.logs_size(), 1);
    EXPECT_EQ(ToHex(UnknownOf(rd)), "12 06 0a 01 6b 12 01 76");
    EXPECT_EQ(ToHex(MustEncode(rd)),
              "08 02 1a 05 08 01 12 01 78 12 06 0a 01 6b 12 01 76");
  }
  {
    pb::AssetsGenesis g;
    // Field 1 is unknown to this type and field 2 is the amount, so 08 07 moves behind 10 05.
    ASSERT_TRUE(Decode(Hex("08 07 10 05"), &g).ok());
    EXPECT_EQ(g.amount(), 5);
    EXPECT_EQ(ToHex(MustEncode(g)), "10 05 08 07");
  }
  {
    pb::ReqNil n;
    // The record knows no such field, so the whole input passes through unchanged.
    ASSERT_TRUE(Decode(Hex("0a 02 68 69"), &n).ok());
    EXPECT_EQ(ToHex(MustEncode(n)), "0a 02 68 69");
  }
  {
    // Unknown fields of a sub-record stay with the sub-record.
    pb::Transaction tx;
    // 78 05 lies inside the signature, whose length is 4, and 58 01 lies in the transaction.
    // Collecting both at the outer level would change the signature's length and the bytes.
    ASSERT_TRUE(Decode(Hex("1a 04 08 01 78 05 58 01"), &tx).ok());
    EXPECT_EQ(ToHex(MustEncode(tx)), "1a 04 08 01 78 05 58 01");
  }
}

// A malformed input together with the exact error text expected for it.
struct ErrorCase {
  const char* name;
  const char* input;
  const char* error;
};

// Most cases are cut-off or overlong varints, which share one error text. An invalid wire type is
// named when it stands at field level, but inside a group it gives the end-of-input error. In the
// last case the tag has the value 2^32, so the field number is 2^29, one above the protobuf limit
// of 2^29 - 1.
TEST(CodecTest, DecodeErrors) {
  const ErrorCase cases[] = {
      {"ends inside a varint value", "08", "unexpected EOF"},
      {"ends inside a tag", "80", "unexpected EOF"},
      {"ends inside bytes", "12 05 01", "unexpected EOF"},
      {"huge length", "12 ff ff ff ff 0f 01", "unexpected EOF"},
      {"length past the end of a sub-record", "1a 02 12 05 01 02",
       "unexpected EOF"},
      {"varint of eleven bytes", "08 ff ff ff ff ff ff ff ff ff ff 01",
       "unexpected EOF"},
      {"tenth byte above 1", "08 ff ff ff ff ff ff ff ff ff 02",
       "unexpected EOF"},
      {"tenth byte of a tag above 1", "ff ff ff ff ff ff ff ff ff 7f 00",
       "unexpected EOF"},
      {"unknown fixed64 cut short", "79 01 02", "unexpected EOF"},
      {"unknown fixed32 cut short", "7d 01 02", "unexpected EOF"},
      {"group without end", "7b 08 01", "unexpected EOF"},
      {"wire type 6 inside a group", "7b 0e 7c", "unexpected EOF"},
      {"wire type 6", "0e", "proto: can't skip unknown wire type 6"},
      {"wire type 7", "7f", "proto: can't skip unknown wire type 7"},
      {"end group without start", "0c",
       "proto: can't skip unknown wire type 4"},
      {"field number above the limit", "80 80 80 80 10 00",
       "proto: invalid field number"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Signature s;
    Error err = Decode(Hex(c.input), &s);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(), c.error);
    // The same record type reached through the fast path gives the same.
    pb::Transaction tx;
    std::string in = Hex(c.input);
    // Wraps the same bytes as the signature field of a transaction: tag 1a, a length and the
    // input. The length is written as one byte, which holds for inputs below 128 bytes; the
    // longest in the table has 12.
    Error err2 = Decode(Hex("1a") + static_cast<char>(in.size()) + in, &tx);
    ASSERT_FALSE(err2.ok());
    EXPECT_EQ(err2.message(), c.error);
  }
  // Compares the error value itself with the shared one, not just its text. The temporary record
  // lives until the end of the full expression, so its raw pointer stays valid during the call.
  EXPECT_EQ(Decode(Hex("08"), std::make_unique<pb::Signature>().get()),
            ErrUnexpectedEOF());
}

// Decoding fills the caller's record as it goes and does not undo it on failure. Here fee 5 and
// the signature's ty 7 are read before the tag 0e, whose wire type 6 stops the run.
TEST(CodecTest, FieldsBeforeAFailureStay) {
  pb::Transaction tx;
  Error err = Decode(Hex("20 05 1a 02 08 07 0e"), &tx);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(tx.fee(), 5);
  EXPECT_EQ(tx.signature().ty(), 7);
  // A oneof member whose decoding failed stays set.
  codectest::Action a;
  // The invalid tag 0e is inside the member, after its orderid, so the member is already chosen
  // and partly filled when the error comes up.
  ASSERT_FALSE(Decode(Hex("1a 03 08 05 0e"), &a).ok());
  ASSERT_TRUE(a.has_revokeorder());
  EXPECT_EQ(a.revokeorder().orderid(), 5);
}

TEST(CodecTest, MalformedVarintOnTheFastPath) {
  // Transaction records take the generated parser first, which accepts a
  // tenth varint byte above 1; the system does not.
  ASSERT_TRUE(internal::GetPlan(pb::Transaction::descriptor())->fast_decode);
  // The tenth byte of a varint has room for bit 63 alone, so values above 1 do not fit in 64 bits.
  // The inputs try this on field 6 with 7f and with 02, and on field 8 with 03.
  for (const char* in :
       {"30 ff ff ff ff ff ff ff ff ff 7f", "30 80 80 80 80 80 80 80 80 80 02",
        "40 ff ff ff ff ff ff ff ff ff 03"}) {
    SCOPED_TRACE(in);
    pb::Transaction tx;
    EXPECT_EQ(Decode(Hex(in), &tx), ErrUnexpectedEOF());
  }
  // The same malformed varint inside a packed run, where it has no tag of its own in front.
  pb::TxHashList l;
  EXPECT_EQ(Decode(Hex("1a 0a ff ff ff ff ff ff ff ff ff 7f"), &l),
            ErrUnexpectedEOF());
  // The same shape inside a byte string is only data.
  pb::Transaction tx;
  // The signature bytes look like an overlong varint, and nonce -1 puts a valid ten-byte varint
  // into the same record. A scan for bad varints that ignored field boundaries would refuse this
  // input.
  std::string sig = Hex("ff ff ff ff ff ff ff ff ff 7f 05");
  tx.mutable_signature()->set_signature(sig);
  tx.set_nonce(-1);
  pb::Transaction back;
  ASSERT_TRUE(Decode(MustEncode(tx), &back).ok());
  EXPECT_EQ(back.signature().signature(), sig);
  EXPECT_EQ(back.nonce(), -1);
  // A valid ten-byte varint (tenth byte 1) is fine.
  ASSERT_TRUE(Decode(Hex("30 ff ff ff ff ff ff ff ff ff 01"), &back).ok());
  EXPECT_EQ(back.nonce(), -1);
}

TEST(CodecTest, TagsAbove32BitsOnTheFastPath) {
  // The generated parser reads a five-byte tag modulo 2^32, which would make
  // 88 80 80 80 10 field 1; by the system's rule it is field 2^29 + 1.
  for (const char* in : {"88 80 80 80 10 05", "0a 01 61 88 80 80 80 10 05",
                         "1a 07 88 80 80 80 10 05 08"}) {
    SCOPED_TRACE(in);
    // The third input puts the bad tag inside the signature, whose seven bytes end in a lone 08.
    // The invalid field number must be reported, not the cut-off field that follows it.
    pb::Transaction tx;
    EXPECT_EQ(Decode(Hex(in), &tx).message(), "proto: invalid field number");
  }
  // A non-minimal tag within 32 bits is fine.
  pb::Transaction tx;
  // The five bytes a0 80 80 80 00 still have the value 0x20, which is field 4 as a varint. A long
  // form of a tag is refused for its value, not for its length.
  ASSERT_TRUE(Decode(Hex("a0 80 80 80 00 05"), &tx).ok());
  EXPECT_EQ(tx.fee(), 5);
}

TEST(CodecTest, PackedFixedWidthCutShort) {
  // Lists on the generated types are read by byte count. A count that is no multiple of the
  // element width, or one that ends inside an element, must be reported as the end of input.
  codectest::Scalars s;
  // Five bytes of packed fixed32.
  EXPECT_EQ(Decode(Hex("ba 01 05 01 00 00 00 02"), &s), ErrUnexpectedEOF());
  // Packed varints running past their count.
  EXPECT_EQ(Decode(Hex("8a 01 01 80"), &s), ErrUnexpectedEOF());
  // The count is 1, so the element is the byte 80 alone, which asks for another byte. The 01
  // behind it belongs to the next field and must not be used to complete the number, although
  // doing so would give valid-looking input.
  EXPECT_EQ(Decode(Hex("8a 01 01 80 01 08 05"), &s), ErrUnexpectedEOF());
}

// Covers which field an invalid text is blamed on, how the field is named, and that the record or
// the bytes are still complete when the error is returned.
TEST(CodecTest, InvalidUtf8) {
  {
    // Decoding reads the whole record, keeps the text and names the field
    // by its schema name.
    pb::Transaction tx;
    Error err = Decode(Hex("3a 02 ff fe 20 05"), &tx);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(),
              "proto: field \"types.Transaction.to\" contains invalid UTF-8");
    // The invalid text is stored as it came, and fee, which follows it in the input, is read too.
    EXPECT_EQ(tx.to(), "\xff\xfe");
    EXPECT_EQ(tx.fee(), 5);
    // Encoding writes the whole record and names the member.
    auto [bytes, eerr] = Encode(tx);
    ASSERT_FALSE(eerr.ok());
    EXPECT_EQ(eerr.message(),
              "proto: field \"types.Transaction.To\" contains invalid UTF-8");
    // The bytes come back together with the error, invalid text included.
    EXPECT_EQ(ToHex(bytes), "20 05 3a 02 ff fe");
  }
  {
    // Only the first field is named: in input order when decoding, in
    // encoding order when encoding.
    pb::CreateTx c;
    // The input has field 7 before field 1, so decoding blames tokenSymbol. The encoder writes
    // field 1 first and blames To.
    Error err = Decode(Hex("3a 01 ff 0a 01 fe"), &c);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(),
              "proto: field \"types.CreateTx.tokenSymbol\" contains invalid "
              "UTF-8");
    auto [bytes, eerr] = Encode(c);
    EXPECT_EQ(eerr.message(),
              "proto: field \"types.CreateTx.To\" contains invalid UTF-8");
    EXPECT_EQ(ToHex(bytes), "0a 01 fe 3a 01 ff");
  }
  {
    // A text in a sub-record; decoding goes on after it.
    pb::ConfigItem c;
    // The outer tag 22 picks the string member, and its value c0 can begin no valid UTF-8
    // sequence. The error names the inner record type, and the key that follows is still read.
    Error err = Decode(Hex("22 03 1a 01 c0 0a 01 6b"), &c);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(),
              "proto: field \"types.StringConfig.value\" contains invalid "
              "UTF-8");
    EXPECT_EQ(c.key(), "k");
    auto [bytes, eerr] = Encode(c);
    EXPECT_EQ(eerr.message(),
              "proto: field \"types.StringConfig.Value\" contains invalid "
              "UTF-8");
    EXPECT_EQ(ToHex(bytes), "0a 01 6b 22 03 1a 01 c0");
  }
  {
    // Byte strings are not texts.
    pb::Transaction tx;
    // Tag 0a is execer, a byte string, so ff is ordinary data in both directions.
    EXPECT_TRUE(Decode(Hex("0a 01 ff"), &tx).ok());
    EXPECT_TRUE(Encode(tx).err.ok());
  }
  {
    // Repeated texts; member names follow the getter rule.
    codectest::Scalars s;
    s.add_r_str("ok");
    // ed a0 80 would decode to U+D800. The first element is valid, which shows that the check goes
    // on past it.
    s.add_r_str("\xed\xa0\x80");  // a surrogate
    EXPECT_EQ(Encode(s).err.message(),
              "proto: field \"codectest.Scalars.RStr\" contains invalid UTF-8");
    s.Clear();
    // A continuation byte with no lead byte in front of it.
    s.set_asset_exec("\x80");
    EXPECT_EQ(Encode(s).err.message(),
              "proto: field \"codectest.Scalars.AssetExec\" contains invalid "
              "UTF-8");
    s.Clear();
    s.set_p2pversion("\xc0\xaf");  // overlong
    EXPECT_EQ(Encode(s).err.message(),
              "proto: field \"codectest.Scalars.P2Pversion\" contains invalid "
              "UTF-8");
    s.Clear();
    // These four bytes would give U+110000, the first value beyond the Unicode range.
    s.set_kv("\xf4\x90\x80\x80");  // above U+10FFFF
    EXPECT_EQ(Encode(s).err.message(),
              "proto: field \"codectest.Scalars.KV\" contains invalid UTF-8");
    s.Clear();
    // Valid sequences of two and four bytes with ASCII between them, as a guard against a check
    // that refuses too much.
    s.set_str("h\xc3\xa9llo \xf0\x9f\x98\x80");
    EXPECT_TRUE(Encode(s).err.ok());
  }
}

// The table fixes the rule that turns a schema name into the name used in encoding errors. An
// underscore before a lower-case letter is dropped and the letter raised, an underscore before a
// digit stays, a leading underscore becomes X, and a letter after a digit is raised, as in
// p2pversion to P2Pversion.
TEST(CodecTest, MemberNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"to", "To"},
      {"groupCount", "GroupCount"},
      {"KV", "KV"},
      {"asset_exec", "AssetExec"},
      {"AVG_price", "AVGPrice"},
      {"p2pversion", "P2Pversion"},
      {"_x", "XX"},
      {"a_1", "A_1"},
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(CamelCase(in), want) << in;
  }
}

TEST(CodecTest, OlderForm) {
  ASSERT_TRUE(IsOlderForm(codecolder::OldAction::descriptor()));
  EXPECT_FALSE(IsOlderForm(pb::Transaction::descriptor()));
  EXPECT_FALSE(IsOlderForm(nullptr));
  // The first input below mixes field 15, which is unknown, ty (30 07), a note that is not UTF-8,
  // and fields 1 and 6 with wire types that do not fit them. Ty and the note are what should
  // remain.
  codecolder::OldAction a;
  // Unknown numbers and a known number with a foreign wire type are
  // dropped; texts are not checked.
  Error err = Decode(Hex("78 05 30 07 42 02 ff fe 08 01 32 00"), &a);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(a.ty(), 7);
  EXPECT_EQ(a.note(), "\xff\xfe");
  EXPECT_TRUE(a.GetReflection()->GetUnknownFields(a).empty());
  auto [bytes, eerr] = Encode(a);
  EXPECT_TRUE(eerr.ok());
  EXPECT_EQ(ToHex(bytes), "30 07 42 02 ff fe");
  // Groups are skipped whole and dropped; broken input still fails.
  ASSERT_TRUE(Decode(Hex("7b 08 01 7c 30 01"), &a).ok());
  // The note from the earlier input is gone as well, because Decode starts from a cleared record.
  EXPECT_EQ(ToHex(MustEncode(a)), "30 01");
  // Dropping a group still means finding its end, so a group that is cut off fails although its
  // content would not have been kept.
  EXPECT_EQ(Decode(Hex("7b 08 01"), &a), ErrUnexpectedEOF());
  EXPECT_EQ(Decode(Hex("0e"), &a).message(),
            "proto: can't skip unknown wire type 6");
  // Also for a record that the generated parser may read.
  codecolder::OldAsset asset;
  ASSERT_TRUE(Decode(Hex("78 05 0a 01 61 12 01 62"), &asset).ok());
  EXPECT_EQ(asset.execer(), "a");
  EXPECT_EQ(ToHex(MustEncode(asset)), "0a 01 61 12 01 62");
  ASSERT_TRUE(Decode(Hex("12 01 ff"), &asset).ok());
  EXPECT_EQ(asset.symbol(), "\xff");
  // The oneof rule holds as well.
  ASSERT_TRUE(Decode(Hex("0a 03 0a 01 61 0a 03 12 01 62"), &a).ok());
  EXPECT_EQ(a.asset().execer(), "");
  EXPECT_EQ(a.asset().symbol(), "b");
}

// Records nested `levels` deep in field 1 below the outer one; the innermost
// holds field 2 = 1.
std::string NestedNodes(int levels) {
  // Writes a length as a varint into the given string. It serves both for measuring a prefix and
  // for writing it.
  auto varint = [](size_t n, std::string* out) {
    while (n >= 0x80) {
      out->push_back(static_cast<char>(n | 0x80));
      n >>= 7;
    }
    out->push_back(static_cast<char>(n));
  };
  // Sizes from the inside out, then the prefixes from the outside in.
  std::vector<size_t> size(levels + 1);
  // size[i] is the byte count of the record at depth i, and the innermost one is the two bytes 10
  // 01. For levels = 1 the result is 0a 02 10 01, so size[0] is 1 + 1 + 2 = 4.
  size[levels] = 2;
  for (int i = levels - 1; i >= 0; --i) {
    std::string len;
    varint(size[i + 1], &len);
    // One tag byte, the length prefix of the inner record, and the inner record itself. Measuring
    // first lets the output be appended once from front to back; wrapping string in string would
    // copy the data again at each of up to 100000 levels.
    size[i] = 1 + len.size() + size[i + 1];
  }
  std::string out;
  for (int i = 0; i < levels; ++i) {
    out.push_back('\x0a');
    varint(size[i + 1], &out);
  }
  // No closing bytes are needed, since sub-records end by their lengths. The innermost content
  // completes all the levels at once.
  return out + Hex("10 01");
}

// The levels count the records below the outer one, so 100 levels mean 101 records in all and are
// still accepted, while 101 levels are refused.
TEST(CodecTest, NestingLimit) {
  for (int levels : {99, 100}) {
    codectest::Node fast, slow;
    EXPECT_TRUE(Decode(NestedNodes(levels), &fast).ok()) << levels;
    // The unknown field at the end sends decoding the exact way.
    EXPECT_TRUE(Decode(NestedNodes(levels) + Hex("78 01"), &slow).ok());
    EXPECT_EQ(ToHex(MustEncode(slow)),
              ToHex(NestedNodes(levels) + Hex("78 01")));
  }
  codectest::Node n;
  EXPECT_EQ(Decode(NestedNodes(101), &n).message(),
            "proto: exceeded maximum recursion depth");
  // The unknown field at the very end must not change which error is reported.
  EXPECT_EQ(Decode(NestedNodes(101) + Hex("78 01"), &n).message(),
            "proto: exceeded maximum recursion depth");
  // Deep input far past the limit is refused without exhausting the stack.
  EXPECT_FALSE(Decode(NestedNodes(100000), &n).ok());
  // Groups count towards the limit.
  std::string groups;
  // 200 start tags followed by 200 end tags form a well-formed input, so the depth is the one
  // reason to refuse it.
  for (int i = 0; i < 200; ++i) groups += Hex("7b");
  for (int i = 0; i < 200; ++i) groups += Hex("7c");
  pb::Signature s;
  EXPECT_EQ(Decode(groups, &s).message(),
            "proto: exceeded maximum recursion depth");
  // The exact path keeps to the same limit.
  for (int levels : {100, 101, 100000}) {
    codectest::OneofNode o;
    EXPECT_EQ(Decode(NestedNodes(levels), &o).ok(), levels <= 100) << levels;
  }
}

TEST(CodecTest, OneRecordSharedByThreads) {
  // Encoding, sizing and printing change nothing but cached sizes.
  pb::Block block;
  block.set_height(7);
  for (int i = 0; i < 20; ++i) {
    pb::Transaction* tx = block.add_txs();
    // For i = 0 the nonce is zero and is left out, and the other values are negative and take ten
    // bytes, so the transactions differ in size.
    tx->set_nonce(-i);
    tx->set_to("addr");
    tx->mutable_signature()->set_pubkey(std::string(33, static_cast<char>(i)));
  }
  pb::ConfigItem item;
  item.set_ty(3);
  item.mutable_arr()->add_value("v");
  // The expected strings are made before the threads start and are just read afterwards, so they
  // need no lock.
  const std::string want_block = MustEncode(block);
  const std::string want_item = MustEncode(item);
  const std::string text = String(block);
  // Shared by the four threads, hence atomic. The threads count mismatches, and the main thread
  // makes one check after joining them.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures locals by reference, so the threads must be joined before this function returns.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Decoding writes to its target, so each pass has a record of its own; block and item are
        // shared and must not be changed.
        pb::Block back;
        if (Encode(block).value != want_block ||
            Size(block) != want_block.size() ||
            Encode(item).value != want_item || String(block) != text ||
            !Decode(want_block, &back).ok() || !Equal(&back, &block)) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(CodecTest, DynamicRecords) {
  // Dynamic records of two types share one C++ type.
  google::protobuf::DynamicMessageFactory factory;
  // Created through the factory, which is declared before the records. It is therefore destroyed
  // after them, as dynamic records require.
  std::unique_ptr<Message> tx(
      factory.GetPrototype(pb::Transaction::descriptor())->New());
  std::unique_ptr<Message> item(
      factory.GetPrototype(pb::ConfigItem::descriptor())->New());
  // The second round decodes into the same two records again after both types have been used, so a
  // choice remembered for the wrong type, or data left over from the first round, would show.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Decode(Hex("20 05 3a 01 61 1a 02 08 01 78 01"), tx.get()).ok());
    EXPECT_EQ(ToHex(MustEncode(*tx)), "1a 02 08 01 20 05 3a 01 61 78 01");
    // The text form prints the unknown field 15 by its number, after the named fields.
    EXPECT_EQ(String(*tx), "signature:<ty:1 > fee:5 to:\"a\" 15:1 ");
    // The string member is read twice, first empty and then with b, and Ty comes last in the
    // input. The encoding has Ty in front and one member.
    ASSERT_TRUE(Decode(Hex("22 00 22 03 1a 01 62 58 01"), item.get()).ok());
    EXPECT_EQ(ToHex(MustEncode(*item)), "58 01 22 03 1a 01 62");
  }
  Error err = Decode(Hex("3a 01 ff"), tx.get());
  EXPECT_EQ(err.message(),
            "proto: field \"types.Transaction.to\" contains invalid UTF-8");
  EXPECT_EQ(Encode(*tx).err.message(),
            "proto: field \"types.Transaction.To\" contains invalid UTF-8");
}

// ---------------------------------------------------------------------------
// Oneof members numbered below plain fields: encoding writes through the
// generated serializer and moves the members behind the plain fields.

TEST(CodecTest, MembersMoveBehindThePlainFields) {
  // In TwoOneofs the plain fields are numbers 2, 5 and 7, with members of the two oneofs at 1, 3,
  // 4 and 6 around them. The expected bytes therefore have the plain fields in number order, then
  // the members.
  const EncodeCase cases[] = {
      {"two oneofs, sub-record members, plain fields between and behind",
       [] {
         auto m = std::make_unique<codectest::TwoOneofs>();
         // The numbers in the order of these calls are 3, 2, 6, 5 and 7, and they go out as 2, 5,
         // 7, 3, 6.
         m->mutable_asset()->set_execer("e");
         m->set_a(1);
         m->mutable_revoke()->set_orderid(2);
         m->set_b(3);
         m->add_list(4);
         m->add_list(5);
         return m;
       },
       "10 01 28 03 3a 02 04 05 1a 03 0a 01 65 32 02 08 02"},
      {"two oneofs, number and text members",
       [] {
         auto m = std::make_unique<codectest::TwoOneofs>();
         // This member has the lowest number and takes ten value bytes, so a long run has to move
         // behind the two plain fields that follow it.
         m->set_n(-1);
         m->set_a(1);
         m->set_s("x");
         m->set_b(3);
         return m;
       },
       "10 01 28 03 08 ff ff ff ff ff ff ff ff ff 01 22 01 78"},
      {"only members",
       [] {
         auto m = std::make_unique<codectest::TwoOneofs>();
         // With no plain field set there is nothing to move behind, and the members keep their
         // number order.
         m->set_n(1);
         m->set_s("x");
         return m;
       },
       "08 01 22 01 78"},
      {"records inside a list and a field, one with unknown fields",
       [] {
         auto m = std::make_unique<codectest::Actions>();
         codectest::Action* first = m->add_list();
         first->set_ty(1);
         first->mutable_revokeorder()->set_orderid(1);
         // Field 100 gives the tag a0 06 (100 * 8 = 800). It must stay behind the member of its
         // own record, inside that record's length of 9, and not move to the end of the outer
         // record.
         first->GetReflection()->MutableUnknownFields(first)->AddVarint(100, 9);
         m->add_list()->mutable_limitorder()->set_price(5);
         m->mutable_two()->set_n(7);
         m->mutable_two()->set_a(1);
         m->set_count(2);
         return m;
       },
       "0a 09 30 01 1a 02 08 01 a0 06 09 0a 04 0a 02 18 05 12 04 10 01 08 07 "
       "18 02"},
      {"unknown fields stay last",
       [] {
         auto m = std::make_unique<codectest::Action>();
         m->set_ty(1);
         m->mutable_asset()->set_symbol("s");
         auto* u = m->GetReflection()->MutableUnknownFields(m.get());
         // Tag 10 has the number of the asset member but wire type 0. It belongs to the unknown
         // fields, so it must come after the real member and not be moved along with it.
         u->AddVarint(2, 1);  // a member's number, kept as unknown
         u->AddLengthDelimited(7, "z");
         return m;
       },
       "30 01 12 03 12 01 73 10 01 3a 01 7a"},
  };
  google::protobuf::DynamicMessageFactory factory;
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> m = c.make();
    const std::string want = Hex(c.want);
    EXPECT_EQ(ToHex(MustEncode(*m)), ToHex(want));
    EXPECT_EQ(Size(*m), want.size());
    auto [slow, err] = internal::EncodeSlow(*m);
    EXPECT_TRUE(err.ok());
    EXPECT_EQ(ToHex(slow), ToHex(want));
    // With two bytes already in the buffer the record does not start at offset 0. Moving members
    // must work from the start of the record and leave the ab alone.
    std::string appended = "ab";
    ASSERT_TRUE(EncodeAppend(*m, &appended).ok());
    EXPECT_EQ(ToHex(appended), ToHex("ab" + want));
    // A dynamic record of the same type takes the same way.
    std::unique_ptr<Message> dyn(
        factory.GetPrototype(m->GetDescriptor())->New());
    // Fills the dynamic record by decoding the expected bytes, so encoding it again has to
    // reproduce the unknown fields as well.
    ASSERT_TRUE(Decode(want, dyn.get()).ok());
    EXPECT_EQ(ToHex(MustEncode(*dyn)), ToHex(want));
  }
}

TEST(CodecTest, InvalidTextInARecordWhoseMembersMove) {
  // The text fails the check, but the plain field and the member are both written, and in the
  // right order.
  codectest::TwoOneofs m;
  m.set_a(1);
  m.set_s("\xff");
  auto [bytes, err] = Encode(m);
  EXPECT_EQ(err.message(),
            "proto: field \"codectest.TwoOneofs.S\" contains invalid UTF-8");
  EXPECT_EQ(ToHex(bytes), "10 01 22 01 ff");
  // The older form checks no text.
  codecolder::OldAction old;
  old.set_ty(1);
  // The asset member has number 1 and ty number 6, so the members move in older-form records too:
  // 30 01 comes before 0a 03.
  old.mutable_asset()->set_execer("\xff");
  auto [old_bytes, old_err] = Encode(old);
  EXPECT_TRUE(old_err.ok()) << old_err.message();
  EXPECT_EQ(ToHex(old_bytes), "30 01 0a 03 0a 01 ff");
}

// Decoding reads records with oneofs through the generated parser unless a
// oneof gets a sub-record member twice; both ways give the same record.
struct OneofDecodeCase {
  // One input that is decoded by Decode and by DecodeSlow. Both records must encode to the same
  // expected bytes.
  const char* name;
  std::function<std::unique_ptr<Message>()> make;
  const char* input;
  const char* again;  // encoding of the record decoded
};

// The inputs differ in where a repeated member sits: next to another oneof, after a number of its
// own oneof, inside a list element or inside a field. In the list case the first record gets
// limitOrder twice and keeps just amount 7, while the second record keeps its price 5, because the
// rule is applied per record.
TEST(CodecTest, OneofRecordsDecodeAlikeBothWays) {
  auto two = [] { return std::make_unique<codectest::TwoOneofs>(); };
  auto actions = [] { return std::make_unique<codectest::Actions>(); };
  auto old = [] { return std::make_unique<codecolder::OldAction>(); };
  const OneofDecodeCase cases[] = {
      {"members behind", two,
       "10 01 28 03 3a 02 04 05 1a 03 0a 01 65 32 02 08 02",
       "10 01 28 03 3a 02 04 05 1a 03 0a 01 65 32 02 08 02"},
      {"members among the plain fields", two,
       "10 01 1a 03 0a 01 65 28 03 32 02 08 02 3a 02 04 05",
       "10 01 28 03 3a 02 04 05 1a 03 0a 01 65 32 02 08 02"},
      {"a member twice with another oneof between: the second replaces", two,
       "1a 03 0a 01 65 32 02 08 02 1a 03 12 01 66",
       "1a 03 12 01 66 32 02 08 02"},
      {"a member, a number of the same oneof, the member again", two,
       "1a 03 0a 01 65 08 05 1a 03 12 01 66", "1a 03 12 01 66"},
      {"a number member after a sub-record member", two, "1a 03 0a 01 65 08 05",
       "08 05"},
      {"the rule holds in each record of a list", actions,
       "0a 08 0a 02 18 05 0a 02 20 07 0a 04 0a 02 18 05",
       "0a 04 0a 02 20 07 0a 04 0a 02 18 05"},
      {"a member twice in a record inside a field", actions,
       "12 0a 1a 03 0a 01 65 1a 03 12 01 66", "12 05 1a 03 12 01 66"},
      {"older form: a two-byte unknown tag is dropped", old,
       "30 01 a0 06 09 0a 03 0a 01 61", "30 01 0a 03 0a 01 61"},
      {"older form: an unknown field in a sub-record is dropped", old,
       "3a 05 0a 01 61 78 05 30 02", "30 02 3a 03 0a 01 61"},
      {"older form: a known number with a foreign wire type is dropped", old,
       "0d 01 02 03 04 30 03", "30 03"},
      {"older form: a member twice", old, "0a 03 0a 01 61 0a 03 12 01 62",
       "0a 03 12 01 62"},
  };
  for (const OneofDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> fast = c.make(), slow = c.make();
    // Encoding both results, rather than comparing the records, also fixes which unknown fields
    // were kept or dropped.
    ASSERT_TRUE(Decode(Hex(c.input), fast.get()).ok());
    ASSERT_TRUE(internal::DecodeSlow(Hex(c.input), slow.get()).ok());
    EXPECT_EQ(ToHex(MustEncode(*fast)), ToHex(Hex(c.again)));
    EXPECT_EQ(ToHex(MustEncode(*slow)), ToHex(Hex(c.again)));
  }
}

// A block and a transaction list have a text check of their own in the plan. An invalid text in
// the second transaction must still be found and named by the transaction's type, not by the
// block's.
TEST(CodecTest, TextsOfTheTransactionsInABlock) {
  auto plan = [](const Descriptor* d) { return internal::GetPlan(d); };
  EXPECT_NE(plan(pb::Block::descriptor())->typed_text_check, nullptr);
  EXPECT_NE(plan(pb::Transactions::descriptor())->typed_text_check, nullptr);
  pb::Block block;
  block.set_height(1);
  block.add_txs()->set_to("a");
  // c3 opens a two-byte sequence that is never finished. Adding a9 further down completes it, and
  // the same block then encodes without an error.
  block.add_txs()->set_to("b\xc3");
  auto [bytes, err] = Encode(block);
  EXPECT_EQ(err.message(),
            "proto: field \"types.Transaction.To\" contains invalid UTF-8");
  EXPECT_EQ(ToHex(bytes), "28 01 3a 03 3a 01 61 3a 04 3a 02 62 c3");
  block.mutable_txs(1)->set_to("b\xc3\xa9");
  EXPECT_TRUE(Encode(block).err.ok());
  pb::Transactions txs;
  txs.add_txs()->set_to("\xed\xa0\x80");  // a surrogate
  EXPECT_EQ(Encode(txs).err.message(),
            "proto: field \"types.Transaction.To\" contains invalid UTF-8");
}

// The exact paths read and write transactions, signatures and blocks
// through their generated accessors; negative numbers and the widest
// unsigned ones keep their wire form.
TEST(CodecTest, ExactPathsOfTheBusiestRecords) {
  // Looks up the plan that the codec has stored for a record type, so the test can check which
  // special paths were set up.
  auto plan = [](const Descriptor* d) { return internal::GetPlan(d); };
  for (const Descriptor* d :
       {pb::Transaction::descriptor(), pb::Signature::descriptor(),
        pb::Block::descriptor(), pb::Transactions::descriptor()}) {
    for (const auto& fp : plan(d)->fields) {
      // A field without an accessor would not change the bytes that come out, so the later checks
      // could pass without noticing it. This is why it is tested directly.
      EXPECT_NE(fp.access, nullptr) << d->full_name() << "." << fp.number;
    }
    EXPECT_NE(plan(d)->typed, internal::TypedRecord::kNone) << d->full_name();
  }
  pb::Transaction tx;
  tx.set_execer("e");
  tx.mutable_signature()->set_ty(1);
  tx.set_fee(3);
  tx.set_nonce(-2);
  tx.set_to("t");
  tx.set_groupcount(-1);
  const std::string tx_want = Hex(
      "0a 01 65 1a 02 08 01 20 03 30 fe ff ff ff ff ff ff ff ff 01 3a 01 74 "
      "40 ff ff ff ff ff ff ff ff ff 01");
  pb::Block block;
  block.set_height(1);
  block.add_txs()->set_fee(1);
  block.mutable_signature()->set_pubkey("k");
  // The largest uint32 takes five bytes, ff ff ff ff 0f. Sign extension, which is right for int32,
  // would give ten bytes here.
  block.set_difficulty(0xffffffff);
  const std::string block_want =
      Hex("28 01 3a 02 20 01 42 03 12 01 6b 58 ff ff ff ff 0f");
  // Lengths of two bytes at every level: a 130-byte key in a 135-byte
  // signature in a 341-byte transaction.
  pb::Block long_block;
  pb::Transaction* long_tx = long_block.add_txs();
  long_tx->set_payload(std::string(200, 'p'));
  long_tx->mutable_signature()->set_ty(1);
  long_tx->mutable_signature()->set_pubkey(std::string(130, 'k'));
  // The key takes 3 + 130 bytes and ty takes 2, so the signature has 135 (87 01). The transaction
  // has 203 for the payload and 138 for the signature, 341 in all (d5 02). Each length needs two
  // bytes because it is above 127.
  const std::string long_want =
      Hex("3a d5 02 12 c8 01") + std::string(200, 'p') +
      Hex("1a 87 01 08 01 12 82 01") + std::string(130, 'k');
  const std::pair<const Message*, std::string> cases[] = {
      {&tx, tx_want}, {&block, block_want}, {&long_block, long_want}};
  for (const auto& [m, want] : cases) {
    SCOPED_TRACE(m->GetDescriptor()->full_name());
    auto [slow, err] = internal::EncodeSlow(*m);
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(ToHex(slow), ToHex(want));
    // Creates an empty record of the same type from the base-class pointer, so one loop serves
    // transactions and blocks.
    std::unique_ptr<Message> back(m->New());
    ASSERT_TRUE(internal::DecodeSlow(want, back.get()).ok());
    // Both sides use the generated serializer, so this compares the decoded values without going
    // through the codec's own encoder again.
    EXPECT_EQ(back->SerializeAsString(), m->SerializeAsString());
  }
  // A text that is not UTF-8 is named on both exact paths.
  tx.set_to("\xff");
  EXPECT_EQ(internal::EncodeSlow(tx).err.message(),
            "proto: field \"types.Transaction.To\" contains invalid UTF-8");
  pb::Transaction bad;
  EXPECT_EQ(internal::DecodeSlow(Hex("3a 01 ff 20 05"), &bad).message(),
            "proto: field \"types.Transaction.to\" contains invalid UTF-8");
  // As on the usual path, the fields after the invalid text are read and the text itself is kept.
  EXPECT_EQ(bad.fee(), 5);
  EXPECT_EQ(bad.to(), "\xff");
}

// The typed writers look up unknown fields only where the cached size
// leaves room for them: unknown fields at every level, and in a record with
// no known field set.
TEST(CodecTest, TypedWritersKeepUnknownFields) {
  pb::Block block;
  block.set_height(3);
  pb::Transaction* tx = block.add_txs();
  tx->set_fee(2);
  tx->mutable_signature()->set_ty(1);
  // Gives access to the unknown-field store of a record, into which fields can be put without
  // decoding anything.
  auto unknown = [](Message* m) {
    return m->GetReflection()->MutableUnknownFields(m);
  };
  // Field 1000 has the tag c0 3e (8000 = 0x40 + 62 * 128). It sits inside the signature and raises
  // that length to 5, which in turn is part of the transaction's 13 bytes.
  unknown(tx->mutable_signature())->AddVarint(1000, 5);
  unknown(tx)->AddLengthDelimited(20, "x");
  // A fixed32 is written with its lowest byte first, so 0x01020304 appears as 04 03 02 01 behind
  // the tag f5 01.
  unknown(&block)->AddFixed32(30, 0x01020304);
  auto [bytes, err] = internal::EncodeSlow(block);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(ToHex(bytes),
            "28 03 3a 0d 1a 05 08 01 c0 3e 05 20 02 a2 01 01 78 f5 01 04 03 02 "
            "01");
  pb::Transactions txs;
  // The transaction has no known field set, so its two bytes come from the unknown field alone.
  // Treating it as empty would lose them.
  unknown(txs.add_txs())->AddVarint(9, 1);
  EXPECT_EQ(ToHex(internal::EncodeSlow(txs).value), "0a 02 48 01");
}

// Fixes the flags for some record types, so that a change which quietly sends a type another way
// is noticed although the bytes stay the same.
TEST(CodecTest, FastPathChoice) {
  auto plan = [](const Descriptor* d) { return internal::GetPlan(d); };
  EXPECT_TRUE(plan(pb::Transaction::descriptor())->fast_encode);
  EXPECT_TRUE(plan(pb::Transaction::descriptor())->fast_decode);
  EXPECT_TRUE(plan(pb::Block::descriptor())->fast_decode);
  EXPECT_FALSE(plan(pb::ConfigItem::descriptor())->fast_encode);
  EXPECT_FALSE(plan(pb::ConfigItem::descriptor())->fast_decode);
  EXPECT_FALSE(plan(codectest::Action::descriptor())->fast_encode);
  // In Tail the members have higher numbers than the plain field, so the generated order is
  // already right for encoding. Decoding still needs care with a member read twice.
  EXPECT_TRUE(plan(codectest::Tail::descriptor())->fast_encode);
  EXPECT_FALSE(plan(codectest::Tail::descriptor())->fast_decode);
  EXPECT_NE(plan(pb::Transaction::descriptor())->typed_text_check, nullptr);
  // CreateTx has texts, as the UTF-8 test shows, but no check of its own in the plan.
  EXPECT_EQ(plan(pb::CreateTx::descriptor())->typed_text_check, nullptr);
  EXPECT_TRUE(plan(pb::Signature::descriptor())->fast_encode);
  EXPECT_FALSE(plan(pb::Signature::descriptor())->may_hold_text);
}

// ---------------------------------------------------------------------------
// Equivalence of the generated paths with the exact ones over every record
// type.

class Filler {
 public:
  // Fills records with random values through reflection, so one class covers every schema type. A
  // std::mt19937_64 with the same seed gives the same numbers, so a failing round can be repeated
  // as long as the order of the calls stays the same.
  explicit Filler(uint64_t seed) : rng_(seed) {}

  // Texts are now and then not UTF-8.
  void set_bad_text(bool on) { bad_text_ = on; }

  // Sets plain fields first, then at most one member per oneof, then perhaps unknown fields, and
  // goes down into sub-records through SetOne and AddOne. The depth is 0 for the outer record, and
  // the unknown flag is passed on to the records inside.
  void Fill(Message* m, int depth, bool unknown) {
    const Descriptor* d = m->GetDescriptor();
    const Reflection* r = m->GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      // Members are left to the second loop. Setting them one after another here would make the
      // last one chosen win, because each replaces the one before.
      if (f->real_containing_oneof() != nullptr) continue;
      if (f->is_repeated()) {
        // Lists get 0 to 3 elements, so empty lists occur. A singular field is set in about two
        // cases out of three.
        int n = Pick(4);
        for (int k = 0; k < n; ++k) AddOne(m, r, f, depth, unknown);
      } else if (Pick(3) != 0) {
        SetOne(m, r, f, depth, unknown);
      }
    }
    for (int i = 0; i < d->oneof_decl_count(); ++i) {
      const auto* o = d->oneof_decl(i);
      // A synthetic oneof stands for a single optional field. That field has no real containing
      // oneof, so the first loop has already dealt with it.
      if (o->is_synthetic()) continue;
      // One number more than there are members, so the highest pick leaves the oneof unset.
      int k = Pick(o->field_count() + 1);
      if (k < o->field_count()) SetOne(m, r, o->field(k), depth, unknown);
    }
    if (unknown && Pick(4) == 0) {
      UnknownFieldSet* u = r->MutableUnknownFields(m);
      int n = 1 + Pick(3);
      for (int k = 0; k < n; ++k) {
        // Numbers from 1000 to 1049 must not be used by the schema files. Otherwise the decoder
        // would take these entries for known fields and the comparison would fail.
        int num = 1000 + Pick(50);
        switch (Pick(5)) {
          case 0:
            u->AddVarint(num, Int64());
            break;
          case 1:
            u->AddFixed32(num, static_cast<uint32_t>(Int64()));
            break;
          case 2:
            u->AddFixed64(num, Int64());
            break;
          case 3:
            u->AddLengthDelimited(num, Bytes());
            break;
          default:
            // A group holding one varint with number 1, so that a nested unknown value is covered
            // as well.
            u->AddGroup(num)->AddVarint(1, Pick(300));
        }
      }
    }
  }

 private:
  // Gives 0 to n - 1. The argument must be above zero, as it is the divisor.
  int Pick(int n) { return static_cast<int>(rng_() % n); }

  // Favours the edges: zero, small negatives from -1 to -1000, both limits, and values below 200
  // around the step from one varint byte to two. Cast to 32 bits, the two limits become 0 and -1,
  // so narrow fields also meet the zero that is not written.
  int64_t Int64() {
    switch (Pick(6)) {
      case 0:
        return 0;
      case 1:
        return -1 - Pick(1000);
      case 2:
        return std::numeric_limits<int64_t>::min();
      case 3:
        return std::numeric_limits<int64_t>::max();
      case 4:
        return Pick(200);
      default:
        return static_cast<int64_t>(rng_());
    }
  }

  // 0 to 19 bytes of arbitrary value, so byte fields are sometimes empty and often not valid
  // UTF-8.
  std::string Bytes() {
    std::string s(Pick(20), '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }

  // Joins up to five pieces of one to four bytes each, including a line break and a quote for the
  // text form. With bad text on, about one text in eight is a lone ff or a surrogate behind valid
  // letters. With it off, the first test draws no random number.
  std::string Text() {
    if (bad_text_ && Pick(8) == 0) return Pick(2) ? "\xff" : "ok\xed\xa0\x80";
    static const char* const kPieces[] = {
        "a", "zebo", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
        " ", "\n",   "\""};
    std::string s;
    int n = Pick(6);
    for (int i = 0; i < n; ++i) s += kPieces[Pick(8)];
    return s;
  }

  // Includes -0.0, which equals zero but has a bit set and must therefore be written. None of the
  // cases gives a NaN.
  double Double() {
    switch (Pick(5)) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return 1.5;
      case 3:
        return -1e300;
      default:
        return static_cast<double>(Int64()) / 7;
    }
  }

  // Sets one singular field by its C++ type. It is also used for oneof members, where setting a
  // field replaces the member chosen before.
  void SetOne(Message* m, const Reflection* r, const FieldDescriptor* f,
              int depth, bool unknown) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        r->SetInt32(m, f, static_cast<int32_t>(Int64()));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        r->SetInt64(m, f, Int64());
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        r->SetUInt32(m, f, static_cast<uint32_t>(Int64()));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        r->SetUInt64(m, f, static_cast<uint64_t>(Int64()));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        r->SetBool(m, f, Pick(2));
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        r->SetFloat(m, f, static_cast<float>(Double()));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        r->SetDouble(m, f, Double());
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->SetEnumValue(m, f, Pick(3));
        // Picks 0 to 2 without looking at the values that the enum declares.
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        // Text and byte fields share one C++ type, so the schema type decides. Random bytes in a
        // text field would make encoding fail in tests that expect success.
        r->SetString(
            m, f, f->type() == FieldDescriptor::TYPE_STRING ? Text() : Bytes());
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // Stops below depth 4, because record types can contain themselves and the filling would
        // otherwise have no fixed end. The field then simply stays unset.
        if (depth < 4) Fill(r->MutableMessage(m, f), depth + 1, unknown);
        break;
    }
  }

  // The list counterpart of SetOne. It appends one element on each call, zero values and empty
  // strings included, because lists keep those.
  void AddOne(Message* m, const Reflection* r, const FieldDescriptor* f,
              int depth, bool unknown) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        r->AddInt32(m, f, static_cast<int32_t>(Int64()));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        r->AddInt64(m, f, Int64());
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        r->AddUInt32(m, f, static_cast<uint32_t>(Int64()));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        r->AddUInt64(m, f, static_cast<uint64_t>(Int64()));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        r->AddBool(m, f, Pick(2));
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        r->AddFloat(m, f, static_cast<float>(Double()));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        r->AddDouble(m, f, Double());
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        r->AddEnumValue(m, f, Pick(3));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        r->AddString(
            m, f, f->type() == FieldDescriptor::TYPE_STRING ? Text() : Bytes());
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (depth < 4) {
          Fill(r->AddMessage(m, f), depth + 1, unknown);
        } else {
          // At the depth limit an empty element is still added, so the list keeps the length that
          // Fill picked and empty sub-records in lists get covered.
          r->AddMessage(m, f);
        }
        break;
    }
  }

  // The one source of randomness. Each record depends on the draws made before it, so adding a
  // draw anywhere changes the records that follow.
  std::mt19937_64 rng_;
  bool bad_text_ = false;
};

// A plain encoder that follows the rules directly: it measures every
// sub-record again and writes the unknown fields with the protobuf library's
// own writer.
void RefVarint(uint64_t v, std::string* out) {
  // Each byte takes the lowest seven bits and a flag that more follow. For 300 the first byte is
  // ac (0x2c with the flag), v becomes 2, and 02 ends the number. Zero skips the loop and still
  // gives one byte.
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// Writes the n lowest bytes, lowest first, independent of the machine's byte order. The
// multiplication binds before the shift, so the steps are 0, 8, 16 and so on.
void RefFixed(uint64_t v, int n, std::string* out) {
  for (int i = 0; i < n; ++i) out->push_back(static_cast<char>(v >> 8 * i));
}

// The wire type of one unpacked element: 5 for four fixed bytes, 1 for eight, 2 for content with a
// length and 0 for varints. RefField replaces it by 2 when it writes a packed list.
int RefWire(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return 5;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return 1;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return 2;
    default:
      return 0;
  }
}

// Declared ahead because RefField and RefEncode call each other for sub-records.
std::string RefEncode(const Message& m);

// One number value; index < 0 for singular.
void RefNumber(const Message& m, const FieldDescriptor* f, int i,
               std::string* out) {
  // The index chooses between the repeated and the singular getter. No tag is written here, so
  // packed lists can use the function for their bodies.
  const Reflection* r = m.GetReflection();
  bool rep = i >= 0;
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
      // Goes through int64 so that a negative value is sign-extended to ten bytes, as in the
      // vector for Signature.ty -2.
      RefVarint(static_cast<int64_t>(rep ? r->GetRepeatedInt32(m, f, i)
                                         : r->GetInt32(m, f)),
                out);
      break;
    case FieldDescriptor::TYPE_ENUM:
      // Enum numbers follow the same rule as int32.
      RefVarint(static_cast<int64_t>(rep ? r->GetRepeatedEnumValue(m, f, i)
                                         : r->GetEnumValue(m, f)),
                out);
      break;
    case FieldDescriptor::TYPE_INT64:
      RefVarint(rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f), out);
      break;
    case FieldDescriptor::TYPE_UINT32:
      RefVarint(rep ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f), out);
      break;
    case FieldDescriptor::TYPE_UINT64:
      RefVarint(rep ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f), out);
      break;
    case FieldDescriptor::TYPE_SINT32: {
      int32_t v = rep ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f);
      // Zigzag by arithmetic: -3 becomes 2 * 3 - 1 = 5, and 3 becomes 6. Widening before the
      // negation keeps the lowest int32 from overflowing.
      RefVarint(v < 0 ? 2 * static_cast<uint64_t>(-(int64_t{v})) - 1
                      : 2 * static_cast<uint64_t>(v),
                out);
      break;
    }
    case FieldDescriptor::TYPE_SINT64: {
      int64_t v = rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f);
      uint64_t u = static_cast<uint64_t>(v);
      // Zigzag by bits, since negating the lowest int64 would overflow. For -1, u << 1 ends in the
      // bit 0 with all others set, and inverting it gives 1.
      RefVarint(v < 0 ? ~(u << 1) : u << 1, out);
      break;
    }
    case FieldDescriptor::TYPE_BOOL:
      RefVarint((rep ? r->GetRepeatedBool(m, f, i) : r->GetBool(m, f)) ? 1 : 0,
                out);
      break;
    case FieldDescriptor::TYPE_FIXED32:
      RefFixed(rep ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f), 4,
               out);
      break;
    case FieldDescriptor::TYPE_SFIXED32:
      RefFixed(static_cast<uint32_t>(rep ? r->GetRepeatedInt32(m, f, i)
                                         : r->GetInt32(m, f)),
               4, out);
      break;
    case FieldDescriptor::TYPE_FIXED64:
      RefFixed(rep ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f), 8,
               out);
      break;
    case FieldDescriptor::TYPE_SFIXED64:
      RefFixed(rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f), 8, out);
      break;
    case FieldDescriptor::TYPE_FLOAT: {
      float v = rep ? r->GetRepeatedFloat(m, f, i) : r->GetFloat(m, f);
      uint32_t bits;
      // Copies the bits rather than converting the value, so the sign of -0.0 is kept.
      std::memcpy(&bits, &v, 4);
      RefFixed(bits, 4, out);
      break;
    }
    case FieldDescriptor::TYPE_DOUBLE: {
      double v = rep ? r->GetRepeatedDouble(m, f, i) : r->GetDouble(m, f);
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      RefFixed(bits, 8, out);
      break;
    }
    default:
      // A text or sub-record field that ends up here fails the test instead of silently writing
      // nothing.
      ADD_FAILURE() << "not a number field: " << f->full_name();
  }
}

// Whether a singular field is written: zero scalars are not (the bits of
// -0.0 are not zero), sub-records and oneof members are when present.
bool RefPresent(const Message& m, const FieldDescriptor* f) {
  const Reflection* r = m.GetReflection();
  if (f->real_containing_oneof() != nullptr ||
      f->type() == FieldDescriptor::TYPE_MESSAGE) {
    // Presence is asked for and not the value, so a oneof member holding zero or an empty text is
    // written.
    return r->HasField(m, f);
  }
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return r->GetInt32(m, f) != 0;
    case FieldDescriptor::CPPTYPE_INT64:
      return r->GetInt64(m, f) != 0;
    case FieldDescriptor::CPPTYPE_UINT32:
      return r->GetUInt32(m, f) != 0;
    case FieldDescriptor::CPPTYPE_UINT64:
      return r->GetUInt64(m, f) != 0;
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(m, f);
    case FieldDescriptor::CPPTYPE_ENUM:
      return r->GetEnumValue(m, f) != 0;
    case FieldDescriptor::CPPTYPE_FLOAT: {
      float v = r->GetFloat(m, f);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      // The bits of -0.0 are 0x80000000, so it counts as present although it compares equal to 0.
      return bits != 0;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double v = r->GetDouble(m, f);
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      return bits != 0;
    }
    case FieldDescriptor::CPPTYPE_STRING:
      return !r->GetString(m, f).empty();
    default:
      return false;
  }
}

// Writes one field with its tag, or nothing when it is absent. A list becomes one packed run or
// one tag per element, and a singular field goes through RefPresent first.
void RefField(const Message& m, const FieldDescriptor* f, std::string* out) {
  const Reflection* r = m.GetReflection();
  const int wire = RefWire(f);
  const uint64_t tag = static_cast<uint64_t>(f->number()) << 3;
  if (f->is_repeated()) {
    int n = r->FieldSize(m, f);
    // An empty list writes nothing, not even a packed tag with length 0.
    if (n == 0) return;
    if (wire != 2 && f->is_packed()) {
      std::string body;
      // The body is built first because its byte length has to stand in front of it.
      for (int i = 0; i < n; ++i) RefNumber(m, f, i, &body);
      RefVarint(tag | 2, out);
      RefVarint(body.size(), out);
      out->append(body);
      return;
    }
    for (int i = 0; i < n; ++i) {
      RefVarint(tag | wire, out);
      if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
        // Encodes the element completely to learn its length. This measures again at every level,
        // which is slow but needs no cached sizes that could themselves be wrong.
        std::string sub = RefEncode(r->GetRepeatedMessage(m, f, i));
        RefVarint(sub.size(), out);
        out->append(sub);
      } else if (wire == 2) {
        std::string s = r->GetRepeatedString(m, f, i);
        RefVarint(s.size(), out);
        out->append(s);
      } else {
        RefNumber(m, f, i, out);
      }
    }
    return;
  }
  // Comes after the list branch, since the presence rules are for singular fields; list elements
  // are written whatever their value.
  if (!RefPresent(m, f)) return;
  RefVarint(tag | wire, out);
  if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
    std::string sub = RefEncode(r->GetMessage(m, f));
    RefVarint(sub.size(), out);
    out->append(sub);
  } else if (wire == 2) {
    std::string s = r->GetString(m, f);
    RefVarint(s.size(), out);
    out->append(s);
  } else {
    RefNumber(m, f, -1, out);
  }
}

// Gives the expected bytes for a record: plain fields by number, then oneof members, then the
// unknown fields of this record.
std::string RefEncode(const Message& m) {
  const Descriptor* d = m.GetDescriptor();
  std::vector<const FieldDescriptor*> plain, members;
  for (int i = 0; i < d->field_count(); ++i) {
    (d->field(i)->real_containing_oneof() ? members : plain)
        .push_back(d->field(i));
  }
  auto by_number = [](auto* a, auto* b) { return a->number() < b->number(); };
  // Only the plain fields are sorted. Members keep the order in which the schema declares them,
  // which matters when members of two oneofs are set.
  std::sort(plain.begin(), plain.end(), by_number);
  std::string out;
  for (auto* f : plain) RefField(m, f, &out);
  for (auto* f : members) RefField(m, f, &out);
  std::string unknown;
  m.GetReflection()->GetUnknownFields(m).SerializeToString(&unknown);
  return out + unknown;
}

// For each record type, 40 random records must encode to the same bytes by both paths and by the
// reference, and must come back unchanged through both decoders.
TEST(CodecEquivalenceTest, EveryRecordType) {
  std::vector<const Descriptor*> types = AllRecordTypes();
  // Guards against a short list of types, with which the loop would pass while checking very
  // little.
  ASSERT_GT(types.size(), 230u);
  Filler filler(20240601);
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  for (const Descriptor* d : types) {
    SCOPED_TRACE(d->full_name());
    const bool older = IsOlderForm(d);
    for (int round = 0; round < 40; ++round) {
      std::unique_ptr<Message> m(factory->GetPrototype(d)->New());
      // Unknown fields go into the odd rounds, and not into older-form records, because decoding
      // drops them there and the round trip could not match.
      filler.Fill(m.get(), 0, !older && round % 2 == 1);
      const std::string want = RefEncode(*m);
      auto [got, err] = Encode(*m);
      ASSERT_TRUE(err.ok()) << err.message();
      ASSERT_EQ(ToHex(got), ToHex(want)) << String(*m);
      ASSERT_EQ(Size(*m), want.size());
      auto [slow, serr] = internal::EncodeSlow(*m);
      ASSERT_TRUE(serr.ok());
      ASSERT_EQ(slow, want);

      std::unique_ptr<Message> fast_back(m->New()), slow_back(m->New());
      Error derr = Decode(got, fast_back.get());
      ASSERT_TRUE(derr.ok()) << derr.message();
      ASSERT_TRUE(internal::DecodeSlow(got, slow_back.get()).ok());
      ASSERT_TRUE(Equal(m.get(), fast_back.get())) << String(*m) << "\n"
                                                   << String(*fast_back);
      ASSERT_TRUE(Equal(m.get(), slow_back.get()));
      // An independent check of the values: the generated encoder agrees.
      ASSERT_EQ(fast_back->SerializeAsString(), m->SerializeAsString());
      ASSERT_EQ(slow_back->SerializeAsString(), m->SerializeAsString());
      // The text form must match too, which also compares what it prints for unknown fields.
      ASSERT_EQ(String(*fast_back), String(*m));
    }
  }
}

// The typed writers of the busiest records write what the field walk over
// reflection writes, which a dynamic record of the same type takes.
TEST(CodecEquivalenceTest, TypedWritersAgreeWithTheFieldWalk) {
  Filler filler(4242);
  // With invalid texts the two writers must also agree on which field is reported, not just on the
  // bytes.
  filler.set_bad_text(true);
  google::protobuf::DynamicMessageFactory dynamic;
  for (const Descriptor* d :
       {pb::Transaction::descriptor(), pb::Signature::descriptor(),
        pb::Block::descriptor(), pb::Transactions::descriptor()}) {
    SCOPED_TRACE(d->full_name());
    for (int round = 0; round < 200; ++round) {
      std::unique_ptr<Message> m(
          google::protobuf::MessageFactory::generated_factory()
              ->GetPrototype(d)
              ->New());
      filler.Fill(m.get(), 0, round % 2 == 1);
      // Same descriptor but a dynamic C++ type, so EncodeSlow cannot use the generated accessors
      // for it.
      std::unique_ptr<Message> walked(dynamic.GetPrototype(d)->New());
      walked->MergeFrom(*m);  // through reflection: the C++ types differ
      auto [typed, terr] = internal::EncodeSlow(*m);
      auto [walk, werr] = internal::EncodeSlow(*walked);
      ASSERT_EQ(ToHex(typed), ToHex(walk));
      // Both messages are empty strings or both name the same field, so the check also covers
      // rounds without an error.
      ASSERT_EQ(terr.message(), werr.message());
    }
  }
}

// Repeats the comparison with texts that are sometimes not UTF-8. Bytes and decoded records must
// still be complete and equal by both paths, and the errors must agree pairwise.
TEST(CodecEquivalenceTest, InvalidTextsEveryRecordType) {
  Filler filler(77);
  filler.set_bad_text(true);
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  int failures = 0;
  for (const Descriptor* d : AllRecordTypes()) {
    SCOPED_TRACE(d->full_name());
    for (int round = 0; round < 20; ++round) {
      std::unique_ptr<Message> m(factory->GetPrototype(d)->New());
      filler.Fill(m.get(), 0, false);
      auto [got, err] = Encode(*m);
      auto [slow, serr] = internal::EncodeSlow(*m);
      // Encoding and decoding spell the field name differently, so the messages are compared
      // within each direction, and across directions just success or failure.
      ASSERT_EQ(err.message(), serr.message());
      ASSERT_EQ(got, RefEncode(*m));
      ASSERT_EQ(slow, got);
      std::unique_ptr<Message> fast_back(m->New()), slow_back(m->New());
      Error derr = Decode(got, fast_back.get());
      Error sderr = internal::DecodeSlow(got, slow_back.get());
      ASSERT_EQ(derr.message(), sderr.message());
      // Holds for the older form as well, where neither direction checks texts.
      ASSERT_EQ(derr.ok(), err.ok());
      ASSERT_TRUE(Equal(m.get(), fast_back.get()));
      ASSERT_TRUE(Equal(m.get(), slow_back.get()));
      if (!err.ok()) ++failures;
    }
  }
  EXPECT_GT(failures, 100);  // the injection reached the check
}

// Decoding on the generated path relies on the generated parser refusing
// exactly the texts that are not UTF-8 by this system's rule.
TEST(CodecEquivalenceTest, GeneratedParserAgreesOnUtf8) {
  codectest::Asset a;
  // Builds a record with the text as field 1 and asks the generated parser directly, without the
  // codec. The length is one byte, which is enough for texts of up to eight bytes here.
  auto agrees = [&](const std::string& text) {
    std::string in = "\x0a";
    in.push_back(static_cast<char>(text.size()));
    in += text;
    return a.ParseFromString(in) == ValidUtf8(text);
  };
  std::string s(4, '\0');
  for (int b0 = 0; b0 < 256; ++b0) {
    s.assign(1, static_cast<char>(b0));
    ASSERT_TRUE(agrees(s)) << ToHex(s);
    // Together with the single bytes, this tries all 65536 strings of two bytes.
    for (int b1 = 0; b1 < 256; ++b1) {
      s.assign({static_cast<char>(b0), static_cast<char>(b1)});
      ASSERT_TRUE(agrees(s)) << ToHex(s);
      // Longer strings are worth trying just for the leads of three and four bytes. The range goes
      // up to F7, so F5 to F7, which begin no valid sequence, are covered as well.
      if (b0 < 0xE0 || b0 > 0xF7) continue;
      for (int b2 = 0; b2 < 256; ++b2) {
        s.assign({static_cast<char>(b0), static_cast<char>(b1),
                  static_cast<char>(b2)});
        // With a lead of E0 to EF a sequence is complete after three bytes, so every third byte is
        // tried and the fourth is skipped.
        if (b0 <= 0xEF) {
          ASSERT_TRUE(agrees(s)) << ToHex(s);
          continue;
        }
        // For four-byte leads the last two bytes are limited to the edges of the continuation
        // range 80 to BF and their outer neighbours. This keeps the number of strings small while
        // the second byte still takes all values.
        if (b2 != 0x7F && b2 != 0x80 && b2 != 0xBF && b2 != 0xC0) continue;
        for (int b3 : {0x7F, 0x80, 0xBF, 0xC0}) {
          std::string t = s + static_cast<char>(b3);
          ASSERT_TRUE(agrees(t)) << ToHex(t);
          // The same bytes between ASCII letters, so the answer is also checked where the sequence
          // neither starts nor ends the text.
          ASSERT_TRUE(agrees("ab" + t + "cd")) << ToHex(t);
        }
      }
    }
  }
}

TEST(CodecEquivalenceTest, NonCanonicalInputReadsAlikeBothWays) {
  // Out of order, repeated, non-minimal, mixed packing: the generated path
  // and the exact path agree.
  const char* inputs[] = {
      "30 05 20 01 30 06 0a 01 61 0a 01 62",
      "1a 02 08 01 1a 02 10 01 1a 03 12 01 aa",
      "a0 80 80 00 05",  // fee as a non-minimal varint
      "ba 80 00 00",     // field 7 (to) with a non-minimal tag
      "3a 81 00 61",     // field 7 (to) with a non-minimal length
      "1a 00 1a 00",
  };
  // Compares errors and records rather than fixed values, so the test states that the two paths
  // agree and not what the result is.
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    pb::Transaction fast, slow;
    Error a = Decode(Hex(in), &fast);
    Error b = internal::DecodeSlow(Hex(in), &slow);
    EXPECT_EQ(a.message(), b.message());
    EXPECT_TRUE(Equal(&fast, &slow)) << String(fast) << " / " << String(slow);
  }
  pb::TxHashList fast, slow;
  std::string in = Hex("1a 02 01 02 18 03 1a 00 18 80 01");
  ASSERT_TRUE(Decode(in, &fast).ok());
  ASSERT_TRUE(internal::DecodeSlow(in, &slow).ok());
  EXPECT_TRUE(Equal(&fast, &slow));
  // The elements are 1 and 2 from the first packed run, 3 from a single tag and 128 (80 01) from
  // another. The empty packed run between them adds none.
  EXPECT_EQ(fast.expire_size(), 4);
}

}  // namespace
}  // namespace quarnel::codec
