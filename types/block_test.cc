// Expected block digests come from types/testdata/tx_vectors.py.
#include "types/block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/crypto.h"
#include "common/hex.h"
#include "testing/hex.h"
#include "types/config/cfgstring.h"
#include "types/tx.h"

namespace quarnel::types {
namespace {

using testhex::Hex;

// Built on the first call and shared by the tests that follow, which only read it.
config::QuarnelConfigPtr LocalCfg() {
  static config::QuarnelConfigPtr cfg =
      config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}

// The key bytes are 31 times 0x01 and then `last`, so a different `last` gives a different fixed
// 32-byte key. The results' errors are not looked at here.
crypto::PrivKeyPtr Key(char last) {
  auto scheme = crypto::New("secp256k1").value;
  return scheme->PrivKeyFromBytes(std::string(31, '\x01') + last).value;
}

// `i` goes into both payload and nonce, so two transactions of one block differ. Signing comes
// last because the signature has to cover the fields set above it.
pb::Transaction SignedTx(int i) {
  pb::Transaction tx;
  tx.set_execer("coins");
  tx.set_payload("tx " + std::to_string(i));
  tx.set_nonce(i);
  EXPECT_TRUE(Sign(&tx, 1, *Key('\x02')).ok());
  return tx;
}

// version 1, parent 11.., txHash 22.., stateHash 33.., height 5, time
// 1600000000, difficulty 0x1f00ffff, two transactions.
pb::Block KatBlock() {
  pb::Block b;
  b.set_version(1);
  b.set_parenthash(std::string(32, '\x11'));
  b.set_txhash(std::string(32, '\x22'));
  b.set_statehash(std::string(32, '\x33'));
  b.set_height(5);
  b.set_blocktime(1600000000);
  b.set_difficulty(0x1f00ffff);
  // Neither field is copied into the header that gets hashed, so kOld and kNew do not depend on
  // them.
  b.set_mainhash("main");
  b.set_mainheight(77);
  *b.add_txs() = SignedTx(0);
  *b.add_txs() = SignedTx(1);
  return b;
}

// Digests of KatBlock in lower case, as testhex::Hex writes them. Changing a hashed field of
// KatBlock invalidates them; for kNew that includes the number of transactions, though not their
// contents.
constexpr std::string_view kOld =
    "d226868457d0219c7d9c4f635467548f8e16abe1781865875a42afe7ebfe4ed0";
constexpr std::string_view kNew =
    "81d15bb8d5760c4fb4d59baebd438e9f0a018d21e33195bbe18684fd189c2a84";

TEST(BlockHash, OldAndNewForms) {
  pb::Block b = KatBlock();
  EXPECT_EQ(Hex(HashOld(b)), kOld);
  EXPECT_EQ(Hex(HashNew(b)), kNew);
  // Neither form covers the signature or the main-chain fields.
  b.mutable_signature()->set_ty(1);
  b.set_mainhash("other");
  EXPECT_EQ(Hex(HashOld(b)), kOld);
  EXPECT_EQ(Hex(HashNew(b)), kNew);

  // The state hash is only in the new form, so changing it must leave the old digest alone and
  // move the new one.
  pb::Block other = KatBlock();
  other.set_statehash(std::string(32, '\x44'));
  EXPECT_EQ(HashOld(other), HashOld(b));
  EXPECT_NE(HashNew(other), HashNew(b));
}

TEST(BlockHash, ByForkHeight) {
  pb::Block b = KatBlock();  // height 5
  // The fork height itself already takes the new form: 5 < 5 is false, while 5 < 6 selects the old
  // one.
  EXPECT_EQ(Hex(HashByForkHeight(b, 5)), kNew);
  EXPECT_EQ(Hex(HashByForkHeight(b, 6)), kOld);
  EXPECT_EQ(Hex(HashByForkHeight(b, 0)), kNew);

  // "ForkBlockHash" lies at 1 under the title "local".
  const config::QuarnelConfig& cfg = *LocalCfg();
  EXPECT_EQ(Hex(Hash(b, cfg)), kNew);
  // The height is itself hashed, so the fixed digests no longer apply and the result is compared
  // with HashNew and HashOld directly.
  b.set_height(1);
  EXPECT_EQ(Hash(b, cfg), HashNew(b));
  b.set_height(0);
  EXPECT_EQ(Hash(b, cfg), HashOld(b));
  // Without this, the two equalities above could hold whichever form was chosen.
  EXPECT_NE(HashOld(b), HashNew(b));
}

// The third transaction shows that the count is taken from the list, and the signature set on the
// block must not reach the header.
TEST(BlockHeader, FromBlock) {
  pb::Block b = KatBlock();
  *b.add_txs() = SignedTx(2);
  b.mutable_signature()->set_ty(1);
  b.mutable_signature()->set_pubkey("p");
  pb::Header h = GetHeader(b, *LocalCfg());
  EXPECT_EQ(h.txcount(), 3);
  EXPECT_EQ(h.hash(), Hash(b, *LocalCfg()));
  EXPECT_FALSE(h.has_signature());
  EXPECT_EQ(h.version(), 1);
  EXPECT_EQ(h.parenthash(), b.parenthash());
  EXPECT_EQ(h.txhash(), b.txhash());
  EXPECT_EQ(h.statehash(), b.statehash());
  EXPECT_EQ(h.height(), 5);
  EXPECT_EQ(h.blocktime(), 1600000000);
  EXPECT_EQ(h.difficulty(), 0x1f00ffffu);
  EXPECT_EQ(Size(h), static_cast<int64_t>(codec::Encode(h).value.size()));
  EXPECT_EQ(Size(b), static_cast<int64_t>(codec::Encode(b).value.size()));
}

TEST(DataSign, Schemes) {
  const std::string data = "block hash";
  crypto::PrivKeyPtr key = Key('\x03');
  pb::Signature s;
  s.set_ty(1);
  s.set_pubkey(key->PubKey()->Bytes());
  s.set_signature(key->Sign(data)->Bytes());
  EXPECT_TRUE(CheckSign(data, "", s));
  EXPECT_FALSE(CheckSign("block hasH", "", s));

  pb::Signature noScheme = s;
  // No scheme is registered for this type, so the check ends before any key bytes are parsed.
  noScheme.set_ty(9);
  EXPECT_FALSE(CheckSign(data, "", noScheme));
  pb::Signature badKey = s;
  badKey.set_pubkey("");
  EXPECT_FALSE(CheckSign(data, "", badKey));
  pb::Signature other = s;  // sm2 refuses this key
  other.set_ty(3);
  EXPECT_FALSE(CheckSign(data, "", other));
}

pb::Block SignedBlock(int ntx) {
  pb::Block b = KatBlock();
  b.clear_txs();
  for (int i = 0; i < ntx; ++i) *b.add_txs() = SignedTx(i);
  crypto::PrivKeyPtr key = Key('\x04');
  // Hashed only once the transactions are in place: at height 5 the new form applies, and it
  // covers their count. Setting the signature afterwards does not change the hash.
  const std::string h = Hash(b, *LocalCfg());
  b.mutable_signature()->set_ty(1);
  b.mutable_signature()->set_pubkey(key->PubKey()->Bytes());
  b.mutable_signature()->set_signature(key->Sign(h)->Bytes());
  return b;
}

TEST(BlockSign, BlockAndTransactions) {
  const config::QuarnelConfig& cfg = *LocalCfg();
  pb::Block empty;
  // With no signature and no transactions there is nothing to refuse, and the answer is true.
  EXPECT_TRUE(CheckSign(empty, cfg));

  pb::Block b = SignedBlock(100);
  EXPECT_TRUE(CheckSign(b, cfg));

  pb::Block unsignedTx = b;
  // The transaction stays in the list, so the count and the block's own signature remain valid and
  // the failure can only come from checkAll.
  unsignedTx.mutable_txs(57)->clear_signature();
  EXPECT_FALSE(CheckSign(unsignedTx, cfg));

  pb::Block flipped = b;
  std::string p = flipped.txs(99).payload();
  // Turns the leading 't' into 'u', which leaves the length as it was.
  p[0] ^= 1;
  flipped.mutable_txs(99)->set_payload(p);
  EXPECT_FALSE(CheckSign(flipped, cfg));

  // The block's own signature covers its hash; transactions are not part
  // of the hash, so only the header fields break it.
  pb::Block badBlock = b;
  badBlock.set_blocktime(b.blocktime() + 1);
  EXPECT_FALSE(CheckSign(badBlock, cfg));

  pb::Block noBlockSig = b;
  noBlockSig.clear_signature();
  EXPECT_TRUE(CheckSign(noBlockSig, cfg));
}

TEST(BlockSign, AnyWorkerCountChecks) {
  pb::Block b = SignedBlock(40);
  pb::Block bad = b;
  bad.mutable_txs(0)->mutable_signature()->set_signature("x");
  pb::Block badLast = b;
  badLast.mutable_txs(39)->clear_signature();
  // checkAll clamps n to 1..40 here: -3 and 0 become one worker, 1000 becomes 40. The bad
  // signature at 0 is handed out first, the one at 39 last, so both ends of the hand-out are
  // covered.
  for (int n : {-3, 0, 1, 2, 7, 40, 1000}) {
    EXPECT_TRUE(checkAll(b.txs(), n)) << n;
    EXPECT_FALSE(checkAll(bad.txs(), n)) << n;
    EXPECT_FALSE(checkAll(badLast.txs(), n)) << n;
  }
  // An empty list must return before the clamp, whose upper bound of 0 would lie below its lower
  // bound of 1.
  EXPECT_TRUE(checkAll(pb::Block().txs(), 0));
  EXPECT_GE(NumCPU(), 1);
}

// ---- Parallel chains ----

pb::Transaction Exec(std::string_view execer, int nonce) {
  pb::Transaction tx;
  tx.set_execer(std::string(execer));
  tx.set_nonce(nonce);
  return tx;
}

// Each receipt's type is 10 + its position, so a detail shows which
// receipt it took.
pb::BlockDetail Detail(std::vector<pb::Transaction> txs, int receipts = -1) {
  pb::BlockDetail d;
  d.mutable_block()->set_height(3);
  for (auto& tx : txs) *d.mutable_block()->add_txs() = std::move(tx);
  // A negative count means one receipt per transaction. Moving the elements out above leaves the
  // vector's size unchanged.
  if (receipts < 0) receipts = static_cast<int>(txs.size());
  for (int i = 0; i < receipts; ++i) d.add_receipts()->set_ty(10 + i);
  return d;
}

// Pairs of position and receipt type, with -1 for a detail without a receipt; real types start at
// 10, so the two cannot be confused.
std::vector<std::pair<uint32_t, int32_t>> Picked(const pb::ParaTxDetail& p) {
  std::vector<std::pair<uint32_t, int32_t>> out;
  for (const auto& d : p.txdetails()) {
    out.emplace_back(d.index(), d.has_receipt() ? d.receipt().ty() : -1);
  }
  return out;
}

using Picks = std::vector<std::pair<uint32_t, int32_t>>;

TEST(ParaFilter, SinglesAndGroupsOfTheTitle) {
  pb::Transactions group;
  *group.add_txs() = Exec("user.p.game.token", 3);
  *group.add_txs() = Exec("user.p.game.coins", 4);
  // The filter looks for a group only where the count is at least 2; below that it takes the
  // transaction as a single.
  for (auto& m : *group.mutable_txs()) m.set_groupcount(2);
  RebuiltGroup(&group);
  pb::BlockDetail d = Detail({Exec("coins", 0), Exec("user.p.game.coins", 1),
                              Exec("user.p.other.coins", 2), group.txs(0),
                              group.txs(1), Exec("user.p.game.coins", 5)});
  pb::ParaTxDetail p = FilterParaTxsByTitle(d, *LocalCfg(), "user.p.game.");
  // At position 3 the head is found at once and the group ends at 5, where the loop resumes, so
  // position 4 is not added twice.
  EXPECT_EQ(Picked(p), (Picks{{1, 11}, {3, 13}, {4, 14}, {5, 15}}));
  const pb::Header want = GetHeader(d.block(), *LocalCfg());
  EXPECT_TRUE(codec::Equal(&p.header(), &want));
  EXPECT_EQ(p.txdetails(2).tx().execer(), "user.p.game.coins");
  EXPECT_EQ(p.type(), 0);
  EXPECT_EQ(Size(p), static_cast<int64_t>(codec::Encode(p).value.size()));
  EXPECT_EQ(Size(d), static_cast<int64_t>(codec::Encode(d).value.size()));
}

TEST(ParaFilter, AGroupComesWholeFromItsFirstMember) {
  // The first member is not of the title; the group still comes whole.
  pb::Transactions group;
  *group.add_txs() = Exec("coins", 1);
  *group.add_txs() = Exec("user.p.game.token", 2);
  *group.add_txs() = Exec("user.p.game.coins", 3);
  for (auto& m : *group.mutable_txs()) m.set_groupcount(3);
  RebuiltGroup(&group);
  pb::BlockDetail d = Detail({Exec("coins", 0), group.txs(0), group.txs(1),
                              group.txs(2), Exec("user.p.game.coins", 4)});
  pb::ParaTxDetail p = FilterParaTxsByTitle(d, *LocalCfg(), "user.p.game.");
  // Position 1 is passed over as "coins". At 2 the search goes back to the head at 1, giving 1..3,
  // and the loop goes on at 4.
  EXPECT_EQ(Picked(p), (Picks{{1, 11}, {2, 12}, {3, 13}, {4, 14}}));
}

TEST(ParaFilter, MalformedGroupsStayInsideTheBlockAndEnd) {
  const pb::Transaction first = Exec("coins", 0);
  pb::Transaction pointsBack = Exec("user.p.game.coins", 3);
  pointsBack.set_groupcount(2);
  // From position 3 with a count of 2 the search covers only 3 and 2, so the match at 0 is not
  // reached. The head falls back to 0, the end is 2, and the transaction is taken alone.
  pointsBack.set_header(Hash(first));  // a group of 0..1 that misses it

  pb::Transaction noHead = Exec("user.p.game.coins", 4);
  noHead.set_groupcount(2);
  noHead.set_header("nothing");  // no match: the group would be 0..1

  pb::Transaction tooLong = Exec("user.p.game.coins", 5);
  tooLong.set_groupcount(20);
  // Works because the hash leaves out the header field; otherwise the head would fall back to 0
  // and the group would span the whole block.
  tooLong.set_header(Hash(tooLong));  // starts here, runs past the end

  pb::BlockDetail d = Detail({first, Exec("coins", 1), Exec("coins", 2),
                              pointsBack, noHead, tooLong, Exec("coins", 6)});
  pb::ParaTxDetail p = FilterParaTxsByTitle(d, *LocalCfg(), "user.p.game.");
  // Position 6 is not of the title but comes along as part of the overlong group, whose end min(5
  // + 20, 7) is 7.
  EXPECT_EQ(Picked(p), (Picks{{3, 13}, {4, 14}, {5, 15}, {6, 16}}));

  auto [details, end] = filterParaTxGroup(d, tooLong, 5);
  EXPECT_EQ(end, 7);
  EXPECT_EQ(details.size(), 2u);
  // An index past the block's 7 transactions gives no details, and the returned position still
  // moves on, to 10.
  auto [none, after] = filterParaTxGroup(d, tooLong, 9);
  EXPECT_TRUE(none.empty());
  EXPECT_GT(after, 9);
}

// One receipt for two transactions: position 1 is still picked, only without a receipt.
TEST(ParaFilter, MissingReceiptsAreLeftOut) {
  pb::BlockDetail d =
      Detail({Exec("user.p.game.coins", 0), Exec("user.p.game.coins", 1)}, 1);
  pb::ParaTxDetail p = FilterParaTxsByTitle(d, *LocalCfg(), "user.p.game.");
  EXPECT_EQ(Picked(p), (Picks{{0, 10}, {1, -1}}));
}

}  // namespace
}  // namespace quarnel::types
