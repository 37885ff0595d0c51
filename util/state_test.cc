// Expected node digests come from types/testdata/tx_vectors.py.
#include "util/state.h"

#include <gtest/gtest.h>

#include <string>

#include "account.pb.h"
#include "common/hex.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"

namespace quarnel::util {
namespace {

using testhex::Hex;

// Encodes an account as the accumulators receive it. The address is fixed because the tests look
// only at the two amounts.
std::string AccountBytes(int64_t balance, int64_t frozen) {
  pb::Account acc;
  acc.set_balance(balance);
  acc.set_frozen(frozen);
  acc.set_addr("addr");
  return codec::Encode(acc).value;
}

TEST(NodeHash, Leaf) {
  // A leaf with no fields set encodes to zero bytes, so this is the SHA-256 of empty input.
  EXPECT_EQ(Hex(Hash(pb::LeafNode())),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  pb::LeafNode leaf;
  leaf.set_key("k");
  leaf.set_value("v");
  leaf.set_size(1);
  EXPECT_EQ(Hex(Hash(leaf)),
            "ded1c5b22bea722112739822c6f6ca4a4f417ea873b463651a5170121449759d");
}

TEST(NodeHash, InnerCutsLongChildHashes) {
  pb::InnerNode cut;
  // Both child hashes are exactly 32 bytes, the longest length that is not cut, so this digest
  // serves as the reference for the longer forms.
  cut.set_lefthash(std::string(32, '\xaa'));
  cut.set_righthash(std::string(32, '\xbb'));
  cut.set_height(1);
  cut.set_size(2);
  const std::string want =
      "ad70efdb9206bc5877d99badb1eea194cbbb0880f56a1542b7496f59ffded644";
  EXPECT_EQ(Hex(Hash(cut)), want);

  pb::InnerNode longer = cut;
  // One extra byte in front on the left (33 in all) and 40 on the right (72). The last 32 bytes
  // match the reference node, so the digest must too; keeping the first 32 instead would change
  // it.
  longer.set_lefthash(std::string("\x01", 1) + std::string(32, '\xaa'));
  longer.set_righthash(std::string(40, '\x02') + std::string(32, '\xbb'));
  EXPECT_EQ(Hex(Hash(longer)), want);
  // The node keeps its bytes.
  EXPECT_EQ(longer.lefthash().size(), 33u);
  EXPECT_EQ(longer.righthash().size(), 72u);

  pb::InnerNode shorter = cut;  // 32 bytes or fewer stay as they are
  // Five bytes are hashed as they stand, which gives a different encoding and so a different
  // digest.
  shorter.set_lefthash("short");
  EXPECT_NE(Hash(shorter), Hash(cut));
}

TEST(ManageKeys, ByFork) {
  EXPECT_EQ(ManageKey("a"), "mavl-manage-a");
  EXPECT_EQ(ConfigKey("a"), "mavl-config--a");
  config::QuarnelConfigPtr local = config::NewQuarnelConfig(config::cfgstring);
  // With this configuration the fork is already active at height 0, so the ManageKey form applies
  // from the start.
  EXPECT_EQ(ManaeKeyWithHeigh(*local, "a", 0), "mavl-manage-a");

  std::string text(config::cfgstring);
  const std::string from = "Title=\"local\"";
  // Changing the title selects a configuration whose fork lies above height 0. If the title line
  // were absent, find would return npos and replace would throw.
  text.replace(text.find(from), from.size(), "Title=\"quarnel\"");
  config::QuarnelConfigPtr testnet = config::NewQuarnelConfig(text);
  const int64_t fork = testnet->GetFork("ForkExecKey");
  // A fork at 0 would make fork - 1 a negative height, and there would be no earlier side to test.
  ASSERT_GT(fork, 0);
  // The switch includes the fork height itself: one below still gives the old key, the height
  // itself the new one.
  EXPECT_EQ(ManaeKeyWithHeigh(*testnet, "a", fork - 1), "mavl-config--a");
  EXPECT_EQ(ManaeKeyWithHeigh(*testnet, "a", fork), "mavl-manage-a");
}

TEST(TotalCoins, CountsUpToCountThenRecordsTheNextKey) {
  pb::ReplyGetTotalCoins r;
  // With room for two accounts, k1 and k2 are counted (5 + 7 = 12). k3 finds num equal to count,
  // so its 11 is left out and only its key is recorded. The frozen 100s never enter the sum.
  r.set_count(2);
  auto a = IterateRangeByStateHash(&r, "k1", AccountBytes(5, 100));
  EXPECT_FALSE(a.value);
  EXPECT_TRUE(a.err.ok());
  auto b = IterateRangeByStateHash(&r, "k2", AccountBytes(7, 100));
  EXPECT_FALSE(b.value);
  auto c = IterateRangeByStateHash(&r, "k3", AccountBytes(11, 100));
  EXPECT_TRUE(c.value);
  EXPECT_TRUE(c.err.ok());
  EXPECT_EQ(r.num(), 2);
  EXPECT_EQ(r.amount(), 12);  // balances only
  EXPECT_EQ(r.nextkey(), "k3");
}

TEST(TotalCoins, AnAccountThatDoesNotDecodeIsAnError) {
  pb::ReplyGetTotalCoins r;
  // The limit of 10 is far from reached, so the stop below can only come from the decoding error.
  r.set_count(10);
  ASSERT_FALSE(IterateRangeByStateHash(&r, "k1", AccountBytes(5, 0)).value);
  // 0x10 is the tag of a varint field, and the number that should follow is absent.
  auto bad = IterateRangeByStateHash(&r, "k2", "\x10");  // truncated
  EXPECT_TRUE(bad.value);                                // the walk stops ...
  EXPECT_FALSE(bad.err.ok());  // ... and says why: the total is partial
  EXPECT_EQ(r.num(), 1);
  EXPECT_EQ(r.amount(), 5);
  // An empty next key sets this stop apart from one caused by reaching the count.
  EXPECT_EQ(r.nextkey(), "");
}

TEST(ExecBalance, AddItem) {
  pb::ReplyGetExecBalance r;
  AddItem(&r, "exec1", AccountBytes(10, 4));
  EXPECT_EQ(r.amount(), 14);
  EXPECT_EQ(r.amountactive(), 10);
  EXPECT_EQ(r.amountfrozen(), 4);
  ASSERT_EQ(r.items_size(), 1);
  EXPECT_EQ(r.items(0).execaddr(), "exec1");
  EXPECT_EQ(r.items(0).active(), 10);
  EXPECT_EQ(r.items(0).frozen(), 4);

  AddItem(&r, "exec2", "\x10");  // skipped
  AddItem(&r, "exec3", AccountBytes(1, 2));
  // 14 from exec1 plus 1 + 2 from exec3. The undecodable exec2 adds neither an amount nor an item,
  // so two items remain.
  EXPECT_EQ(r.amount(), 17);
  EXPECT_EQ(r.items_size(), 2);
}

}  // namespace
}  // namespace quarnel::util
