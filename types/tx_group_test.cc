/*
 * Checks group handling and expiry on small groups built in memory. Group makes a valid chain; a
 * test then alters a few fields, calls RebuiltGroup again where the links should hold, and
 * compares the Error it gets. CheckLocal passes the fork rules as flags, while the tests of Check
 * take them from a configuration and a height. Because the group check returns its first failure,
 * several cases carry two faults to pin down the order. Expiry is tried on both sides of its
 * limits, with "TxHeight" on in the local configuration and off in the test-net one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/crypto/crypto.h"
#include "common/hex.h"
#include "types/config/cfgstring.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"
#include "types/config/time.h"
#include "types/tx.h"
#include "types/tx_test_util.h"

namespace quarnel::types {
namespace {

using config::testutil::LogCapture;
using config::testutil::StopMessage;
using testutil::LocalCfg;
using testutil::TestNetCfg;

constexpr int64_t kMin = 100000;
constexpr int64_t kMax = 1000000000;

// 31 zero bytes and a 5 make a fixed 32-byte private key, so runs do not depend on a random one.
crypto::PrivKeyPtr Key() {
  auto scheme = crypto::New("secp256k1").value;
  return scheme->PrivKeyFromBytes(std::string(31, '\0') + "\x05").value;
}

// A well-formed group of n small unsigned members (each well under the
// first fee step, so each needs one minimum fee) whose first member pays
// n minimum fees.
pb::Transactions Group(int n, std::vector<std::string> execers = {}) {
  // A non-empty execers list needs a name for each of the n members. RebuiltGroup comes last
  // because the hashes cover the fields set in the loop; a test that changes such a field later
  // must rebuild, unless the broken link is what it wants.
  pb::Transactions g;
  for (int i = 0; i < n; ++i) {
    pb::Transaction* m = g.add_txs();
    m->set_execer(execers.empty() ? "coins" : execers[i]);
    m->set_payload("member " + std::to_string(i));
    m->set_nonce(i + 1);
    m->set_groupcount(n);
    m->set_fee(i == 0 ? kMin * n : 0);
  }
  RebuiltGroup(&g);
  return g;
}

// Pads the payload so the member encodes to exactly size bytes.
void PadTo(pb::Transaction* tx, int64_t size) {
  // Measures the record with an empty payload, then fills the rest less 3 bytes: one for the
  // field's tag and two for its length. Two length bytes hold for payloads of 128 to 16383 bytes.
  // The other fields must be set before the call, since their size is taken here.
  tx->set_payload("");
  const int64_t base = Size(*tx);
  tx->set_payload(std::string(size - base - 3, 'p'));  // 2-byte length
  ASSERT_EQ(Size(*tx), size);
}

Error CheckLocal(const pb::Transactions& g, bool blockCheck = true,
                 bool paraGroup = true) {
  return CheckWithFork(g, *LocalCfg(), blockCheck, paraGroup, 0, kMin, kMax);
}

// ---- Reading a carried group ----

TEST(GetTxGroup, Counts) {
  struct Case {
    int32_t count;
    std::string header, next;
    Error want;
    bool group;
  };
  pb::Transactions two = Group(2);
  const std::string encoded = codec::Encode(two).value;
  // A count of 21 is refused although the header decodes, because the range is tested first. A
  // count of 20 is accepted with a header of two members, because GetTxGroup does not compare the
  // two numbers.
  const Case cases[] = {
      {-1, "", "", config::ErrTxGroupCount, false},
      {1, "", "", config::ErrTxGroupCount, false},
      {21, encoded, "", config::ErrTxGroupCount, false},
      {0, "", "n", config::ErrNomalTx, false},
      {0, "h", "", config::ErrNomalTx, false},
      {0, "", "", nullptr, false},
      {2, encoded, "", nullptr, true},
      {20, encoded, "", nullptr, true},
  };
  for (const Case& c : cases) {
    pb::Transaction tx;
    tx.set_groupcount(c.count);
    tx.set_header(c.header);
    tx.set_next(c.next);
    auto [g, err] = GetTxGroup(tx);
    EXPECT_EQ(err, c.want) << c.count;
    EXPECT_EQ(g.has_value(), c.group) << c.count;
  }

  pb::Transaction bad;
  bad.set_groupcount(2);
  // A member of five bytes of which two are there.
  bad.set_header(std::string("\x0a\x05", 2) + "ab");
  auto [g, err] = GetTxGroup(bad);
  EXPECT_EQ(err, codec::ErrUnexpectedEOF());  // the decoder's own error
  EXPECT_FALSE(g.has_value());
}

TEST(TxCarry, CopyOfFirstMemberWithTheGroupAsHeader) {
  pb::Transactions one = Group(2);
  one.mutable_txs()->RemoveLast();
  EXPECT_FALSE(Tx(one).has_value());

  pb::Transactions g = Group(3);
  auto tx = Tx(g);
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ(tx->fee(), g.txs(0).fee());
  EXPECT_EQ(tx->next(), g.txs(0).next());
  EXPECT_EQ(tx->header(), codec::Encode(g).value);
  // Its hash is the first member's: the header does not count.
  EXPECT_EQ(Hash(*tx), Hash(g.txs(0)));

  auto [back, err] = GetTxGroup(*tx);
  ASSERT_TRUE(err.ok());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(codec::Equal(&*back, &g));
  // Checking the carrier checks the group.
  EXPECT_EQ(Check(*tx, *LocalCfg(), 0, kMin, kMax), nullptr);
  // The edit leaves a stale hash in member 0's `next`, yet the answer is the fee error, because
  // later members' fees are tested before the links.
  back->mutable_txs(1)->set_fee(1);
  tx->set_header(codec::Encode(*back).value);
  EXPECT_EQ(Check(*tx, *LocalCfg(), 0, kMin, kMax),
            config::ErrTxGroupFeeNotZero);
}

// ---- Rebuilding ----

TEST(RebuiltGroup, ChainsHashes) {
  pb::Transactions g;
  for (int i = 0; i < 4; ++i) {
    pb::Transaction* m = g.add_txs();
    m->set_execer("coins");
    m->set_nonce(100 + i);
    m->set_groupcount(4);
    m->set_header("stale");
    // Stale values must be overwritten, but the last `next` starts empty: RebuiltGroup leaves it
    // alone and the group check refuses one that is set.
    m->set_next(i == 3 ? "" : "stale");
  }
  RebuiltGroup(&g);
  const std::string first = Hash(g.txs(0));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.txs(i).header(), first) << i;
    if (i < 3) {
      EXPECT_EQ(g.txs(i).next(), Hash(g.txs(i + 1))) << i;
    }
  }
  EXPECT_EQ(g.txs(3).next(), "");
  // The members carry no fee, so a minimum of 0 is needed to bring the total down to 0; a maximum
  // of 0 switches the upper bound off.
  EXPECT_EQ(CheckWithFork(g, *LocalCfg(), true, true, 0, 0, 0), nullptr);

  pb::Transactions empty;
  RebuiltGroup(&empty);  // nothing to do, nothing read
  EXPECT_EQ(empty.txs_size(), 0);
}

// ---- Signing ----

TEST(GroupSign, SignNAndCheckSign) {
  pb::Transactions g = Group(3);
  crypto::PrivKeyPtr key = Key();
  EXPECT_EQ(SignN(&g, -1, 1, *key), config::ErrIndex);
  EXPECT_EQ(SignN(&g, 3, 1, *key), config::ErrIndex);
  EXPECT_TRUE(SignN(&g, 0, 1, *key).ok());
  EXPECT_TRUE(SignN(&g, 2, 1, *key).ok());
  EXPECT_FALSE(CheckSign(g));  // member 1 unsigned
  EXPECT_TRUE(SignN(&g, 1, 1, *key).ok());
  EXPECT_TRUE(CheckSign(g));
  // Signing changes no hash, so the group still holds together.
  EXPECT_EQ(CheckLocal(g), nullptr);
  pb::Transactions none;
  EXPECT_TRUE(CheckSign(none));
}

// ---- The group check, failure by failure ----

TEST(GroupCheck, EachFailureInOrder) {
  struct Case {
    const char* name;
    std::function<pb::Transactions()> make;
    bool blockCheck, paraGroup;
    Error want;
  };
  const Case cases[] = {
      {"well formed", [] { return Group(2); }, true, true, nullptr},
      {"one member",
       [] {
         pb::Transactions g = Group(2);
         g.mutable_txs()->RemoveLast();
         return g;
       },
       true, true, config::ErrTxGroupCountLessThanTwo},
      {"oversize member before a later fee",
       [] {
         pb::Transactions g = Group(2);
         // The payload alone is one byte over MaxTxSize. The fee of 5 would give
         // ErrTxGroupFeeNotZero if the sizes were not tested first.
         g.mutable_txs(1)->set_payload(std::string(100001, 'x'));
         g.mutable_txs(1)->set_fee(5);
         return g;
       },
       true, true, config::ErrTxMsgSizeTooBig},
      {"two parallel chains before a later fee",
       [] {
         pb::Transactions g = Group(2, {"user.p.a.token", "user.p.b.token"});
         g.mutable_txs(1)->set_fee(5);
         return g;
       },
       true, true, config::ErrTxGroupParaCount},
      {"parallel chain mixed with main chain",
       [] {
         return Group(2, {"user.p.a.token", "coins"});
       },
       true, true, config::ErrTxGroupParaMainMixed},
      {"one parallel chain only",
       [] {
         return Group(2, {"user.p.a.token", "user.p.a.coins"});
       },
       true, true, nullptr},
      {"two parallel chains without the fork",
       [] {
         return Group(2, {"user.p.a.token", "user.p.b.token"});
       },
       true, false, nullptr},
      {"mixed without the fork",
       [] {
         return Group(2, {"user.p.a.token", "coins"});
       },
       true, false, nullptr},
      {"later member pays, even when the first covers all",
       [] {
         pb::Transactions g = Group(2);
         // Ten minimum fees cover both members, so only the rule that later members pay nothing
         // can refuse the group.
         g.mutable_txs(0)->set_fee(kMin * 10);
         g.mutable_txs(1)->set_fee(1);
         RebuiltGroup(&g);
         return g;
       },
       true, true, config::ErrTxGroupFeeNotZero},
      {"later fee before a low first fee",
       [] {
         pb::Transactions g = Group(2);
         g.mutable_txs(0)->set_fee(1);
         g.mutable_txs(1)->set_fee(1);
         return g;
       },
       true, true, config::ErrTxGroupFeeNotZero},
      {"first fee below the total, before a bad header",
       [] {
         pb::Transactions g = Group(3);
         // Three members need 300000 and the first offers 299999. The check ends there, so the bad
         // header goes unreported.
         g.mutable_txs(0)->set_fee(kMin * 3 - 1);
         g.mutable_txs(2)->set_header("bad");
         return g;
       },
       true, true, config::ErrTxFeeTooLow},
      {"first fee above the maximum",
       [] {
         pb::Transactions g = Group(2);
         g.mutable_txs(0)->set_fee(kMax + 1);
         // `fee` is part of the hash, so the links are rebuilt to leave the maximum as the only
         // broken rule.
         RebuiltGroup(&g);
         return g;
       },
       true, true, config::ErrTxFeeTooHigh},
      {"first fee above the maximum without the fork",
       [] {
         pb::Transactions g = Group(2);
         g.mutable_txs(0)->set_fee(kMax + 1);
         RebuiltGroup(&g);
         return g;
       },
       false, true, nullptr},
      {"first header is not the first hash",
       [] {
         pb::Transactions g = Group(2);
         g.mutable_txs(0)->set_header(g.txs(1).next());
         return g;
       },
       true, true, config::ErrTxGroupHeader},
      {"later header differs",
       [] {
         pb::Transactions g = Group(3);
         // `header` is outside the hash, so each `next` still matches and only the comparison with
         // the first header fails.
         g.mutable_txs(2)->set_header(std::string(32, 'x'));
         return g;
       },
       true, true, config::ErrTxGroupHeader},
      {"count above twenty", [] { return Group(21); }, true, true,
       config::ErrTxGroupCountBigThanMaxSize},
      {"twenty members", [] { return Group(20); }, true, true, nullptr},
      {"count above twenty is named before a count mismatch",
       [] {
         pb::Transactions g = Group(2);
         for (auto& m : *g.mutable_txs()) m.set_groupcount(21);
         RebuiltGroup(&g);
         return g;
       },
       true, true, config::ErrTxGroupCountBigThanMaxSize},
      {"a member's next is checked before the next member's header",
       [] {
         pb::Transactions g = Group(3);
         // Two members are broken. Member 0 passes its header and count tests and fails on `next`
         // before the loop reaches member 1.
         g.mutable_txs(0)->set_next(std::string(32, 'n'));
         g.mutable_txs(1)->set_header(std::string(32, 'h'));
         // Member 0 now hashes differently; its header follows it.
         g.mutable_txs(0)->set_header(Hash(g.txs(0)));
         return g;
       },
       true, true, config::ErrTxGroupNext},
      {"count not the number of members",
       [] {
         pb::Transactions g = Group(2);
         // 3 is a permitted count, so with the links rebuilt just the comparison with the two
         // members present fails.
         for (auto& m : *g.mutable_txs()) m.set_groupcount(3);
         RebuiltGroup(&g);
         return g;
       },
       true, true, config::ErrTxGroupCount},
      {"next is not the following hash",
       [] {
         // Member 1 changes after the chain was built: member 0's next no
         // longer names it.
         pb::Transactions g = Group(3);
         g.mutable_txs(1)->set_next(std::string(32, 'n'));
         return g;
       },
       true, true, config::ErrTxGroupNext},
      {"last member has a next",
       [] {
         pb::Transactions g = Group(2);
         // RebuiltGroup keeps the last `next` and hashes it in, so the links hold and what fails
         // is the test that the chain ends empty.
         g.mutable_txs(1)->set_next("x");
         RebuiltGroup(&g);
         return g;
       },
       true, true, config::ErrTxGroupNext},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckLocal(c.make(), c.blockCheck, c.paraGroup), c.want)
        << c.name;
  }
}

TEST(GroupCheck, TotalCountsTheAllowanceOfUnsignedMembers) {
  // Two unsigned members of 700 bytes: 1000 bytes each with the allowance,
  // two minimum fees each.
  for (int64_t fee : {399999, 400000}) {
    pb::Transactions g;
    for (int i = 0; i < 2; ++i) {
      pb::Transaction* m = g.add_txs();
      m->set_execer("coins");
      m->set_groupcount(2);
      m->set_fee(i == 0 ? fee : 0);
      // Placeholders of 32 bytes, the length of a hash, keep the padded size unchanged when
      // RebuiltGroup puts the real values in. The last member ends the chain, so it gets no
      // placeholder for `next`.
      m->set_header(std::string(32, 'h'));
      if (i == 0) m->set_next(std::string(32, 'n'));
      PadTo(m, 700);
    }
    RebuiltGroup(&g);
    ASSERT_EQ(Size(g.txs(0)), 700);
    ASSERT_EQ(Size(g.txs(1)), 700);
    EXPECT_EQ(CheckLocal(g), fee < 400000 ? config::ErrTxFeeTooLow : Error())
        << fee;
  }
}

TEST(GroupCheck, ParallelChainRefusalsAreLogged) {
  {
    // Each capture has its own scope so that the counts stay apart. The levels differ: information
    // for several chains, error for a mix with the main chain.
    config::testutil::LogCapture logs;
    EXPECT_EQ(CheckLocal(Group(2, {"user.p.a.token", "user.p.b.token"})),
              config::ErrTxGroupParaCount);
    EXPECT_EQ(logs.Count(log::LvlInfo, "txgroup has multi para transaction"),
              1);
  }
  {
    config::testutil::LogCapture logs;
    EXPECT_EQ(CheckLocal(Group(2, {"user.p.a.token", "coins"})),
              config::ErrTxGroupParaMainMixed);
    EXPECT_EQ(
        logs.Count(log::LvlError, "para txgroup has main chain transaction"),
        1);
  }
}

TEST(GroupCheck, ForksAtTheHeight) {
  // Two parallel chains are refused only under "ForkTxGroupPara", so the answer changes exactly at
  // its height. In the local configuration the fork is already active at height 0.
  pb::Transactions g = Group(2, {"user.p.a.token", "user.p.b.token"});
  const config::QuarnelConfig& testnet = *TestNetCfg();
  // "ForkTxGroupPara" at 1687250 on the test-net table.
  EXPECT_EQ(Check(g, testnet, 1687249, kMin, kMax), nullptr);
  EXPECT_EQ(Check(g, testnet, 1687250, kMin, kMax),
            config::ErrTxGroupParaCount);
  EXPECT_EQ(Check(g, *LocalCfg(), 0, kMin, kMax), config::ErrTxGroupParaCount);
}

// ---- Expiry ----

TEST(Expire, HeightAndTimeBoundary) {
  struct Case {
    int64_t expire, height, blocktime;
    bool want;
  };
  const Case cases[] = {
      {0, 1 << 30, int64_t{1} << 40, false},
      {5, 4, 0, false},
      {5, 5, 0, true},
      {ExpireBound, ExpireBound - 1, 0, false},
      {ExpireBound, ExpireBound, 0, true},
      // One more is a time: the height no longer matters.
      {ExpireBound + 1, int64_t{1} << 40, ExpireBound, false},
      {ExpireBound + 1, 0, ExpireBound + 1, true},
  };
  for (const Case& c : cases) {
    // Count, header and next stay unset, so IsExpire finds no group and judges the transaction's
    // own value. The limit itself counts as expired: an expiry of 5 has passed at height 5.
    pb::Transaction tx;
    tx.set_expire(c.expire);
    EXPECT_EQ(IsExpire(tx, *LocalCfg(), c.height, c.blocktime), c.want)
        << c.expire << " at " << c.height << "/" << c.blocktime;
  }
}

TEST(Expire, FlaggedHeightWindow) {
  pb::Transaction tx;
  tx.set_expire(TxHeightFlag + 100);
  const config::QuarnelConfig& local = *LocalCfg();  // "TxHeight" on
  EXPECT_EQ(GetTxHeight(local, tx.expire(), 0), 100);
  // 100 - 30 = 70 and 100 + 90 = 190 are the outermost valid heights; one step further on either
  // side counts as expired. A block time of 0 could not expire the value as a time, so the window
  // decides.
  for (int64_t h : {69, 191}) EXPECT_TRUE(IsExpire(tx, local, h, 0)) << h;
  for (int64_t h : {70, 100, 190}) EXPECT_FALSE(IsExpire(tx, local, h, 0)) << h;

  // Without "TxHeight" the value is a time far ahead.
  const config::QuarnelConfig& testnet = *TestNetCfg();
  EXPECT_EQ(GetTxHeight(testnet, tx.expire(), 1000000), -1);
  EXPECT_FALSE(IsExpire(tx, testnet, 69, 1 << 30));
  EXPECT_FALSE(IsExpire(tx, testnet, 191, 1 << 30));
}

TEST(Expire, SetExpire) {
  const config::QuarnelConfig& local = *LocalCfg();
  constexpr int64_t kSecond = 1000000000;
  pb::Transaction tx;

  SetExpire(&tx, local, 5);
  EXPECT_EQ(tx.expire(), 5);
  SetExpire(&tx, local, ExpireBound);
  EXPECT_EQ(tx.expire(), ExpireBound);
  SetExpire(&tx, local, TxHeightFlag + 7);
  EXPECT_EQ(tx.expire(), TxHeightFlag + 7);

  // 30 s is raised to the minimum of 120 s and 300 s stays. ExpireBound + 1 is the smallest value
  // read as nanoseconds, just over one second, and is raised too.
  for (auto [d, add] : {std::pair<int64_t, int64_t>{30 * kSecond, 120},
                        {300 * kSecond, 300},
                        {ExpireBound + 1, 120}}) {
    // The clock moves on during the call, so the result is bounded by readings taken before and
    // after it instead of being compared with one.
    const int64_t before = config::NowUnixNano() / kSecond;
    SetExpire(&tx, local, d);
    const int64_t after = config::NowUnixNano() / kSecond;
    EXPECT_GE(tx.expire(), before + add) << d;
    EXPECT_LE(tx.expire(), after + add) << d;
  }

  // Without "TxHeight" a flagged value is a duration.
  const int64_t before = config::NowUnixNano() / kSecond;
  // Read as nanoseconds, 2^62 + 7 is 4611686018 whole seconds, added to the current time.
  SetExpire(&tx, *TestNetCfg(), TxHeightFlag + 7);
  EXPECT_GE(tx.expire(), before + (TxHeightFlag + 7) / kSecond);

  config::QuarnelConfigPtr broken = config::NewQuarnelConfig(config::cfgstring);
  // A string where a boolean belongs makes TxHeightEnabled stop the program. Both functions ask it
  // first, so even the plain height 5 does not get past.
  broken->S("TxHeight", "yes");
  EXPECT_NE(config::testutil::StopMessage([&] { SetExpire(&tx, *broken, 5); }),
            "<no stop>");
  EXPECT_NE(config::testutil::StopMessage(
                [&] { GetTxHeight(*broken, TxHeightFlag + 1, 0); }),
            "<no stop>");
}

TEST(Expire, Groups) {
  pb::Transactions g = Group(3);
  const config::QuarnelConfig& local = *LocalCfg();
  SetExpire(&g, local, -1, 10);  // no such member
  SetExpire(&g, local, 3, 10);
  for (const auto& m : g.txs()) EXPECT_EQ(m.expire(), 0);
  EXPECT_FALSE(IsExpire(g, local, 1000, 0));

  // One member is enough: the other two keep 0, which does not expire, and the group still expires
  // at height 10.
  SetExpire(&g, local, 2, 10);
  EXPECT_EQ(g.txs(2).expire(), 10);
  EXPECT_FALSE(IsExpire(g, local, 9, 0));
  EXPECT_TRUE(IsExpire(g, local, 10, 0));

  // A carrier expires when a member does, whatever its own field says.
  RebuiltGroup(&g);
  auto carrier = Tx(g);
  ASSERT_TRUE(carrier.has_value());
  // Clearing the carrier's own field leaves the members encoded in its header as they were, and
  // IsExpire reads those.
  carrier->set_expire(0);
  EXPECT_FALSE(IsExpire(*carrier, local, 9, 0));
  EXPECT_TRUE(IsExpire(*carrier, local, 10, 0));
}

}  // namespace
}  // namespace quarnel::types
