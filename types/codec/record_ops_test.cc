/*
 * Checks the rules of Equal, Merge and DiscardUnknown on small records built by hand, and once on
 * a dynamic record next to a generated one. Unknown fields are planted directly through
 * reflection, so most cases need no encoded input. Many tests change one record step by step and
 * compare again after each step, so their statements depend on the order they stand in. Merge
 * results are read field by field or compared through Equal, which means a fault in Equal can also
 * show up in a merge test.
 */
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <string>

#include "base/stop.h"
#include "blockchain.pb.h"
#include "codec_testdata.pb.h"
#include "executor.pb.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"

namespace quarnel::codec {
namespace {

// Appends to the set without going through Decode, so the order of calls is the order in which the
// fields are compared.
void AddUnknown(Message* m, int number, uint64_t value) {
  m->GetReflection()->MutableUnknownFields(m)->AddVarint(number, value);
}

// Looks at one level only; sub-records need a call of their own.
bool HasUnknown(const Message& m) {
  return !m.GetReflection()->GetUnknownFields(m).empty();
}

TEST(EqualTest, Records) {
  EXPECT_TRUE(Equal(nullptr, nullptr));
  pb::Signature a, b;
  EXPECT_FALSE(Equal(&a, nullptr));
  EXPECT_FALSE(Equal(nullptr, &a));
  EXPECT_TRUE(Equal(&a, &b));
  a.set_ty(1);
  EXPECT_FALSE(Equal(&a, &b));
  b.set_ty(1);
  EXPECT_TRUE(Equal(&a, &b));
  // Same values, different types.
  pb::ReceiptLog log;
  log.set_ty(1);
  EXPECT_FALSE(Equal(&a, &log));
  // An empty byte string equals an absent one.
  a.set_pubkey("");
  // HasField is false for an empty pubkey, so both sides count as absent and the value is not
  // compared.
  EXPECT_TRUE(Equal(&a, &b));
}

TEST(EqualTest, SubRecordsListsAndOneofs) {
  pb::Transaction a, b;
  // The mutable accessor alone makes the signature present, with all its fields at their defaults.
  a.mutable_signature();
  EXPECT_FALSE(Equal(&a, &b));  // null on one side only
  b.mutable_signature();
  EXPECT_TRUE(Equal(&a, &b));
  a.mutable_signature()->set_ty(2);
  EXPECT_FALSE(Equal(&a, &b));

  pb::TxHashList la, lb;
  la.add_expire(1);
  la.add_expire(2);
  lb.add_expire(2);
  lb.add_expire(1);
  EXPECT_FALSE(Equal(&la, &lb));  // order counts
  lb.Clear();
  lb.add_expire(1);
  // Sizes 2 and 1 differ, so this fails before any element is read.
  EXPECT_FALSE(Equal(&la, &lb));
  lb.add_expire(2);
  EXPECT_TRUE(Equal(&la, &lb));

  pb::ConfigItem ca, cb;
  ca.mutable_arr();
  cb.mutable_str();
  EXPECT_FALSE(Equal(&ca, &cb));
  // Choosing arr clears str, since both belong to one oneof; now both sides hold an empty arr.
  cb.mutable_arr();
  EXPECT_TRUE(Equal(&ca, &cb));
  ca.mutable_arr()->add_value("x");
  EXPECT_FALSE(Equal(&ca, &cb));
}

TEST(EqualTest, UnknownBytesCompareExactly) {
  pb::Signature a, b;
  AddUnknown(&a, 15, 5);
  EXPECT_FALSE(Equal(&a, &b));
  AddUnknown(&b, 15, 5);
  EXPECT_TRUE(Equal(&a, &b));
  // From here a holds 15, 16, 17 and b holds 15, 17, 16: the same fields in another order.
  AddUnknown(&a, 16, 1);
  AddUnknown(&a, 17, 1);
  AddUnknown(&b, 17, 1);
  AddUnknown(&b, 16, 1);
  EXPECT_FALSE(Equal(&a, &b));  // order read counts
}

TEST(MergeTest, Rules) {
  pb::Transaction dst, src;
  dst.set_fee(1);
  dst.set_nonce(2);
  dst.mutable_signature()->set_ty(1);
  src.set_fee(5);                            // copied over
  src.set_nonce(0);                          // zero: not taken
  src.mutable_signature()->set_pubkey("k");  // merged into
  Merge(&dst, src);
  EXPECT_EQ(dst.fee(), 5);
  EXPECT_EQ(dst.nonce(), 2);
  // The source's signature has ty 0, which counts as absent, so the target's 1 survives next to
  // the new pubkey.
  EXPECT_EQ(dst.signature().ty(), 1);
  EXPECT_EQ(dst.signature().pubkey(), "k");

  // A present but empty sub-record is still taken.
  pb::Transaction d2, s2;
  s2.mutable_signature();
  Merge(&d2, s2);
  EXPECT_TRUE(d2.has_signature());

  pb::Receipt ra, rb;
  ra.add_logs()->set_ty(1);
  rb.add_logs()->set_ty(2);
  Merge(&ra, rb);
  ASSERT_EQ(ra.logs_size(), 2);
  EXPECT_EQ(ra.logs(1).ty(), 2);
  // Merging a record into itself appends a copy of its lists.
  Merge(&ra, ra);
  // Two logs plus copies of those two; the copies must not be copied again.
  EXPECT_EQ(ra.logs_size(), 4);
}

TEST(MergeTest, OneofMembers) {
  codectest::Action dst, src;
  dst.mutable_limitorder()->set_price(5);
  src.mutable_limitorder()->set_amount(7);
  Merge(&dst, src);  // same member: merged
  EXPECT_EQ(dst.limitorder().price(), 5);
  EXPECT_EQ(dst.limitorder().amount(), 7);
  codectest::Action other;
  other.mutable_revokeorder()->set_orderid(3);
  Merge(&dst, other);  // another member: replaced
  ASSERT_TRUE(dst.has_revokeorder());
  EXPECT_EQ(dst.revokeorder().orderid(), 3);
}

TEST(MergeTest, UnknownBytesOfTheSourceReplace) {
  pb::Signature dst, src;
  AddUnknown(&dst, 15, 1);
  pb::Signature none;
  Merge(&dst, none);  // no unknown bytes in the source: kept
  pb::Signature want;
  AddUnknown(&want, 15, 1);
  EXPECT_TRUE(Equal(&dst, &want));
  AddUnknown(&src, 16, 2);
  Merge(&dst, src);
  // Holds only if field 15 is gone from the target, because Equal compares the whole unknown set.
  EXPECT_TRUE(Equal(&dst, &src));
}

// The stop arrives as a thrown Stop, and the expected text fixes the order of the names: target
// first, source second.
TEST(MergeTest, TypeMismatchStops) {
  pb::Signature s;
  pb::ReceiptLog l;
  try {
    Merge(&s, l);
    FAIL() << "no stop";
  } catch (const Stop& e) {
    EXPECT_EQ(e.message(),
              "proto.Merge(*types.Signature, *types.ReceiptLog) type mismatch");
  }
}

TEST(RecordOpsTest, GeneratedAndDynamicRecordsOfOneSchema) {
  // Must be declared before the record it creates: locals are destroyed in reverse order, and a
  // dynamic record may not outlive its factory.
  google::protobuf::DynamicMessageFactory factory;
  // Using the generated descriptor gives both records the same descriptor address, which Equal and
  // Merge insist on.
  std::unique_ptr<Message> dyn(
      factory.GetPrototype(pb::Transaction::descriptor())->New());
  const std::string bytes("\x1a\x02\x08\x01\x20\x05\x78\x01", 8);
  ASSERT_TRUE(Decode(bytes, dyn.get()).ok());
  pb::Transaction gen;
  ASSERT_TRUE(Decode(bytes, &gen).ok());
  // Compared both ways round, so that each class is read once as the left side and once as the
  // right.
  EXPECT_TRUE(Equal(&gen, dyn.get()));
  EXPECT_TRUE(Equal(dyn.get(), &gen));
  pb::Transaction target;
  target.set_nonce(3);
  Merge(&target, *dyn);
  EXPECT_EQ(target.fee(), 5);
  // The decoded record has no nonce, so the target's 3 is kept.
  EXPECT_EQ(target.nonce(), 3);
  EXPECT_EQ(target.signature().ty(), 1);
  gen.set_fee(6);
  EXPECT_FALSE(Equal(&gen, dyn.get()));
}

// Plants unknown fields in a record, a list element, that element's sub-record and a oneof member,
// then checks each level separately.
TEST(DiscardUnknownTest, Recursive) {
  pb::Block b;
  AddUnknown(&b, 99, 1);
  pb::Transaction* tx = b.add_txs();
  AddUnknown(tx, 99, 1);
  AddUnknown(tx->mutable_signature(), 99, 1);
  pb::ConfigItem c;
  AddUnknown(c.mutable_str(), 99, 1);
  DiscardUnknown(&b);
  DiscardUnknown(&c);
  DiscardUnknown(nullptr);
  EXPECT_FALSE(HasUnknown(b));
  EXPECT_FALSE(HasUnknown(b.txs(0)));
  EXPECT_FALSE(HasUnknown(b.txs(0).signature()));
  EXPECT_FALSE(HasUnknown(c.str()));
}

}  // namespace
}  // namespace quarnel::codec
