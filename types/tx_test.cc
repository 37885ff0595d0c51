// Expected digests, encodings, keys, signatures and addresses come from
// types/testdata/tx_vectors.py (hand-built encodings, hashlib and an
// independent RFC 6979 signer).
#include "types/tx.h"

#include <gtest/gtest.h>

#include <string>

#include "common/address/address.h"
#include "common/crypto/crypto.h"
#include "common/hex.h"
#include "testing/hex.h"
#include "types/codec/codec.h"
#include "types/config/cfgstring.h"
#include "types/config/config_test_util.h"
#include "types/config/errors.h"
#include "types/tx_test_util.h"

namespace quarnel::types {
namespace {

using config::testutil::StopMessage;
using testutil::LocalCfg;
using testutil::TestNetCfg;

using testhex::Hex;
using testhex::Unhex;

constexpr std::string_view kKeyHex =
    "d8ffafb67995c515c5aefc69e6d7a49d59bc9da8b720f320e673c20a47bc07ff";
constexpr std::string_view kPubHex =
    "02394307636c04ea3c89b932b20f54111d8dcea0c654356a46dc76da801c74cbd0";
constexpr std::string_view kDerHex =
    "3045022100c7ea95d47505ef2ed72ffd4b65f6283eebd79b22d8a524018ea5d4f082bd5f"
    "bf022050ee505395b7afffae0fd10798b87146a8dc41e7c321c12c278265ac032868d8";
constexpr std::string_view kT1Hash =
    "012c4e0c2e2ce803bb08a8cef971a5a8e76894835e50a365ecde1009f18dc828";
constexpr std::string_view kT1Enc =
    "0a05636f696e73120370617920a08d062864302a3a0331546f";

// Gives the same key on each call. The fixed signatures and the signed sender address expected
// below depend on it.
crypto::PrivKeyPtr TestKey() {
  auto [scheme, err] = crypto::New("secp256k1");
  EXPECT_TRUE(err.ok());
  return scheme->PrivKeyFromBytes(Unhex(kKeyHex)).value;
}

// execer "coins", payload "pay", fee 100000, expire 100, nonce 42, to "1To".
pb::Transaction T1() {
  pb::Transaction tx;
  tx.set_execer("coins");
  tx.set_payload("pay");
  tx.set_fee(100000);
  tx.set_expire(100);
  tx.set_nonce(42);
  tx.set_to("1To");
  return tx;
}

// A transaction of exactly `size` encoded bytes: execer "coins" and a
// payload that fills the rest (2-byte length up to 16383, 3-byte above).
pb::Transaction OfSize(int64_t size, bool withSignature) {
  pb::Transaction tx;
  tx.set_execer("coins");  // 7 bytes
  int64_t rest = size - 7;
  if (withSignature) {
    // ty 1, 33-byte key, 70-byte signature: 1 + 1 + 109 bytes.
    pb::Signature* s = tx.mutable_signature();
    // The 109 bytes are 2 for ty, 35 for the key and 72 for the signature; the last two each have
    // one tag byte and one length byte.
    s->set_ty(1);
    s->set_pubkey(std::string(33, 'k'));
    s->set_signature(std::string(70, 's'));
    rest -= 111;
  }
  // The payload field costs one tag byte plus its length bytes. For 700 unsigned bytes, rest is
  // 693, the length takes 2 bytes and the payload gets 690.
  const int64_t lenBytes = rest - 3 > 16383 ? 3 : 2;
  tx.set_payload(std::string(rest - 1 - lenBytes, 'p'));
  // Catches sizes the formula cannot reach, such as a payload under 128 bytes, whose length takes
  // only one byte.
  EXPECT_EQ(Size(tx), size);
  return tx;
}

// Built on the first call and shared by later ones, so a test must not change its settings.
config::QuarnelConfigPtr ParaCfg() {
  static config::QuarnelConfigPtr cfg =
      config::NewQuarnelConfig("Title=\"user.p.alpha.\"\nCoinSymbol=\"bty\"\n");
  return cfg;
}

// ---- Hash ----

TEST(TxHash, KnownAnswer) {
  pb::Transaction tx = T1();
  // The encoding is compared before the hash, so a failure shows whether the bytes or the digest
  // changed.
  EXPECT_EQ(Hex(codec::Encode(tx).value), kT1Enc);
  EXPECT_EQ(Hex(Hash(tx)), kT1Hash);
}

TEST(TxHash, IgnoresSignatureHeaderAndUnknownFields) {
  // The same transaction with a 32-byte header and an unknown field 15,
  // read from its encoding.
  pb::Transaction withAll;
  ASSERT_TRUE(
      codec::Decode(Unhex("0a05636f696e73120370617920a08d062864302a3a0331546f"
                          "4a2048484848484848484848484848484848484848484848"
                          "484848484848484848487807"),
                    &withAll)
          .ok());
  // Without this check, a header lost in decoding would let the equal hash below pass without
  // proving anything.
  ASSERT_EQ(withAll.header(), std::string(32, 'H'));
  EXPECT_EQ(Hex(Hash(withAll)), kT1Hash);

  // Signing must not change the hash, or a transaction would get a new identity once signed.
  pb::Transaction signed_ = T1();
  EXPECT_TRUE(Sign(&signed_, 1, *TestKey()).ok());
  EXPECT_EQ(Hex(Hash(signed_)), kT1Hash);

  // The signing digest keeps header and unknown fields.
  EXPECT_EQ(Hex(HashSign(withAll)),
            "9f25e0c3f04977addc5db57848c1991fdad068aff14ee85a6a16865124d7d9ce");
  EXPECT_NE(HashSign(withAll), HashSign(T1()));
  // ... and not the signature.
  EXPECT_EQ(HashSign(signed_), HashSign(T1()));
}

// Each case starts again from T1, so a different hash can come only from the one field that was
// set. RebuiltGroup relies on next being among them: without it, a group's chain of hashes would
// not bind the later members.
TEST(TxHash, EachSchemaFieldCounts) {
  const std::string h = Hash(T1());
  pb::Transaction tx = T1();
  tx.set_groupcount(2);
  EXPECT_NE(Hash(tx), h);
  tx = T1();
  tx.set_next("n");
  EXPECT_NE(Hash(tx), h);
  tx = T1();
  tx.set_nonce(43);
  EXPECT_NE(Hash(tx), h);
}

TEST(TxHash, InvalidUtf8IsHashedAsEncodedWithoutStopping) {
  pb::Transaction tx;
  tx.set_execer("coins");
  tx.set_to(std::string("\xff\xfe", 2));
  std::string h;
  // The helper returns "<no stop>" when the callback runs to its end, so the comparison shows that
  // invalid text did not stop the program.
  EXPECT_EQ(config::testutil::StopMessage([&] { h = Hash(tx); }), "<no stop>");
  EXPECT_EQ(Hex(h),
            "85832719c399486a7dbc12f148efa3758e86000f0196bfef12f105e30cc3e278");
  EXPECT_EQ(config::testutil::StopMessage([&] { HashSign(tx); }), "<no stop>");
  EXPECT_EQ(config::testutil::StopMessage(
                [&] { EXPECT_TRUE(Sign(&tx, 1, *TestKey()).ok()); }),
            "<no stop>");
  // Starts as true so that the false expected below can only come from CheckSign itself.
  bool ok = true;
  EXPECT_EQ(config::testutil::StopMessage([&] { ok = CheckSign(tx); }),
            "<no stop>");
  // Signing accepts the invalid text, yet verification refuses it.
  EXPECT_FALSE(ok);
}

// ---- Signing ----

TEST(TxSign, KnownSignatureAndVerification) {
  pb::Transaction tx = T1();
  EXPECT_TRUE(Sign(&tx, 1, *TestKey()).ok());
  ASSERT_TRUE(tx.has_signature());
  EXPECT_EQ(tx.signature().ty(), 1);
  EXPECT_EQ(Hex(tx.signature().pubkey()), kPubHex);
  // A fixed signature can be expected because RFC 6979 derives the signing nonce from the key and
  // the digest instead of drawing it at random.
  EXPECT_EQ(Hex(tx.signature().signature()), kDerHex);
  EXPECT_EQ(
      Hex(codec::Encode(tx).value),
      "0a05636f696e7312037061791a6e0801122102394307636c04ea3c89b932b20f5411"
      "1d8dcea0c654356a46dc76da801c74cbd01a473045022100c7ea95d47505ef2ed72ffd"
      "4b65f6283eebd79b22d8a524018ea5d4f082bd5fbf022050ee505395b7afffae0fd107"
      "98b87146a8dc41e7c321c12c278265ac032868d820a08d062864302a3a0331546f");
  EXPECT_TRUE(CheckSign(tx));

  // One payload byte flipped.
  pb::Transaction flipped = tx;
  std::string p = flipped.payload();
  // Turns "pay" into a text of the same length, so only the content differs and not the size.
  p[1] ^= 0x01;
  flipped.set_payload(p);
  EXPECT_FALSE(CheckSign(flipped));

  // Signing again replaces the old signature and still verifies; the
  // signature covers the whole record, so a changed nonce needs it.
  pb::Transaction changed = tx;
  changed.set_nonce(43);
  EXPECT_FALSE(CheckSign(changed));
  EXPECT_TRUE(Sign(&changed, 1, *TestKey()).ok());
  EXPECT_TRUE(CheckSign(changed));
}

// The group orders N, from SEC 2 (secp256k1) and GB/T 32918.5 (sm2).
constexpr std::string_view kSecpN =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
constexpr std::string_view kSecpNMinus1 =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
constexpr std::string_view kSm2N =
    "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123";
constexpr std::string_view kSm2NMinus1 =
    "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54122";
constexpr std::string_view kZero =
    "0000000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view kOnes =
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

TEST(TxSign, EdgeKeysSignOrGiveErrSignAndLeaveTheTransaction) {
  // A scalar of 0 modulo N has no public point; sm2 also cannot invert
  // 1 + d for d = N-1. Every other value signs, reduced modulo N.
  struct Case {
    const char* scheme;
    int32_t ty;
    std::string key;
    bool signs;
  };
  // An ed25519 private key has 64 bytes here, twice the length of the other schemes, so the
  // 32-byte value is used twice.
  const std::string ed_zero = Unhex(kZero) + Unhex(kZero);
  const std::string ed_ones = Unhex(kOnes) + Unhex(kOnes);
  const Case cases[] = {
      {"secp256k1", 1, Unhex(kZero), false},
      {"secp256k1", 1, Unhex(kSecpN), false},
      {"secp256k1", 1, Unhex(kSecpNMinus1), true},
      {"secp256k1", 1, Unhex(kOnes), true},
      {"sm2", 3, Unhex(kZero), false},
      {"sm2", 3, Unhex(kSm2N), false},
      {"sm2", 3, Unhex(kSm2NMinus1), false},
      {"sm2", 3, Unhex(kOnes), true},
      {"ed25519", 2, ed_zero, true},
      {"ed25519", 2, ed_ones, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + Hex(c.key));
    auto [scheme, err] = crypto::New(c.scheme);
    ASSERT_TRUE(err.ok());
    auto [key, kerr] = scheme->PrivKeyFromBytes(c.key);
    // Even the keys that cannot sign are accepted here, since only their length is wrong or right
    // at this point. The refusal is expected from Sign.
    ASSERT_TRUE(kerr.ok());
    // A transaction already signed by another key: a failed signing must
    // keep that signature as it stands.
    pb::Transaction tx = T1();
    ASSERT_TRUE(Sign(&tx, 1, *TestKey()).ok());
    // Taken after the first signing, so the comparison below covers the old signature as well as
    // the other fields.
    const std::string before = codec::Encode(tx).value;
    Error serr = Sign(&tx, c.ty, *key);
    if (c.signs) {
      EXPECT_TRUE(serr.ok()) << serr.message();
      EXPECT_EQ(tx.signature().ty(), c.ty);
      EXPECT_TRUE(CheckSign(tx));
    } else {
      EXPECT_EQ(serr, config::ErrSign);
      // Comparing whole encodings also catches a failed signing that clears the old signature or
      // changes only its type.
      EXPECT_EQ(codec::Encode(tx).value, before);
    }

    // The same through a group member.
    pb::Transactions group;
    *group.add_txs() = T1();
    *group.add_txs() = T1();
    // These members have never been signed, which is the opposite start to the case above: a
    // failure must leave no signature at all, not even an empty one.
    Error gerr = SignN(&group, 1, c.ty, *key);
    if (c.signs) {
      EXPECT_TRUE(gerr.ok()) << gerr.message();
      EXPECT_TRUE(CheckSign(group.txs(1)));
    } else {
      EXPECT_EQ(gerr, config::ErrSign);
      EXPECT_FALSE(group.txs(1).has_signature());
    }
  }
}

TEST(TxSign, KeysOfTheWrongLengthAreRefusedByEveryScheme) {
  const std::pair<const char*, size_t> schemes[] = {
      {"secp256k1", 32}, {"ed25519", 64}, {"sm2", 32}};
  for (const auto& [name, size] : schemes) {
    auto [scheme, err] = crypto::New(name);
    ASSERT_TRUE(err.ok()) << name;
    // Covers empty input, one byte either side of the right length, and 33 and 65 bytes, the usual
    // lengths of encoded public keys on these curves.
    for (size_t n : {size_t{0}, size - 1, size + 1, size_t{33}, size_t{65}}) {
      if (n == size) continue;
      auto [key, kerr] = scheme->PrivKeyFromBytes(std::string(n, '\x01'));
      EXPECT_EQ(kerr.message(), "invalid priv key byte") << name << " " << n;
      // A refusal must also give a null key, so a caller that skips the error has no half-made key
      // to use.
      EXPECT_EQ(key, nullptr) << name << " " << n;
    }
  }
}

TEST(TxSign, EveryScheme) {
  // The record carries the scheme number; the check picks the scheme by it.
  const std::pair<const char*, int32_t> schemes[] = {
      {"secp256k1", 1}, {"ed25519", 2}, {"sm2", 3}};
  for (const auto& [name, ty] : schemes) {
    auto [scheme, err] = crypto::New(name);
    ASSERT_TRUE(err.ok()) << name;
    // The key is new on each run, so no signature bytes can be fixed. The test compares the stored
    // public key and then verifies instead.
    crypto::PrivKeyPtr key = scheme->GenKey().value;
    ASSERT_NE(key, nullptr) << name;
    pb::Transaction tx = T1();
    EXPECT_TRUE(Sign(&tx, ty, *key).ok());
    EXPECT_EQ(tx.signature().ty(), ty) << name;
    EXPECT_EQ(tx.signature().pubkey(), key->PubKey()->Bytes()) << name;
    EXPECT_TRUE(CheckSign(tx)) << name;
    // The sender is derived from the public key inside the signature, so it is expected to follow
    // the key for each scheme.
    EXPECT_EQ(From(tx), address::PubKeyToAddr(key->PubKey()->Bytes()));
    pb::Transaction changed = tx;
    changed.set_fee(tx.fee() + 1);
    EXPECT_FALSE(CheckSign(changed)) << name;
  }
}

TEST(TxSign, SignedBytesKeepHeaderAndUnknownFields) {
  pb::Transaction tx;
  ASSERT_TRUE(
      codec::Decode(Unhex("0a05636f696e73120370617920a08d062864302a3a0331546f"
                          "4a2048484848484848484848484848484848484848484848"
                          "484848484848484848487807"),
                    &tx)
          .ok());
  // Taken before signing and compared again afterwards, to show that adding the signature does not
  // alter the digest that was signed.
  const std::string before = HashSign(tx);
  EXPECT_TRUE(Sign(&tx, 1, *TestKey()).ok());
  EXPECT_EQ(Hex(tx.signature().signature()),
            "3044022074bb818912a68fd30c6253b7f0d3c63482ea84c75c14874c9d3ec09b"
            "7383a95b02204610435a6026e7f60448bbbf432e2ffef18a7112b5222a825fed"
            "1f8d4640583f");
  EXPECT_TRUE(CheckSign(tx));
  EXPECT_EQ(HashSign(tx), before);
  // Ties the two functions together: the digest is SHA-256 over exactly the bytes that SignData
  // returns.
  EXPECT_EQ(crypto::Sha256(SignData(tx)), before);
  // The header is signed: changing it breaks the signature, not the hash.
  const std::string hash = Hash(tx);
  tx.set_header(std::string(32, 'I'));
  EXPECT_FALSE(CheckSign(tx));
  EXPECT_EQ(Hash(tx), hash);
}

TEST(TxSign, SignsWithTheSignatureAbsentNotEmpty) {
  // A present but empty signature would add 1a 00 to the signed bytes.
  pb::Transaction tx = T1();
  // Creates the signature message without filling it. Getting the same signature as for a plain T1
  // proves that it was removed before the bytes were signed.
  tx.mutable_signature();
  EXPECT_TRUE(Sign(&tx, 1, *TestKey()).ok());
  EXPECT_EQ(Hex(tx.signature().signature()), kDerHex);
}

TEST(TxSign, CheckSignRefusals) {
  pb::Transaction unsigned_ = T1();
  EXPECT_FALSE(CheckSign(unsigned_));

  pb::Transaction empty = T1();
  // Differs from the case above in that the signature is present but empty; both must be refused.
  empty.mutable_signature();
  EXPECT_FALSE(CheckSign(empty));

  pb::Transaction tx = T1();
  EXPECT_TRUE(Sign(&tx, 1, *TestKey()).ok());
  // This and the following cases each start from a valid signature and change one field, so each
  // refusal has a single cause. No scheme in these tests has the number 9.
  pb::Transaction unknownScheme = tx;
  unknownScheme.mutable_signature()->set_ty(9);
  EXPECT_FALSE(CheckSign(unknownScheme));
  pb::Transaction otherScheme = tx;  // ed25519 refuses a 33-byte key
  otherScheme.mutable_signature()->set_ty(2);
  EXPECT_FALSE(CheckSign(otherScheme));
  pb::Transaction shortKey = tx;
  shortKey.mutable_signature()->set_pubkey("abc");
  EXPECT_FALSE(CheckSign(shortKey));
  pb::Transaction badDer = tx;
  // A DER sequence that announces two bytes of content but carries only one.
  badDer.mutable_signature()->set_signature("\x30\x02\x01");
  EXPECT_FALSE(CheckSign(badDer));
}

// ---- Sender ----

TEST(TxFrom, SignedAndUnsigned) {
  pb::Transaction tx = T1();
  EXPECT_EQ(From(tx), "1HT7xU2Ngenf7D4yocz2SAcnNLW7rK8d4E");
  // A null transaction gives the same address as an unsigned one, so callers get a fixed result
  // rather than a failure.
  EXPECT_EQ(From(nullptr), "1HT7xU2Ngenf7D4yocz2SAcnNLW7rK8d4E");
  EXPECT_TRUE(Sign(&tx, 1, *TestKey()).ok());
  EXPECT_EQ(From(tx), "15cFbeBbaKz1qKkme4ZHstRfYdYTJbWT7d");
}

// ---- Fee and size ----

TEST(TxFee, BySizeWithAndWithoutTheSignatureAllowance) {
  // An unsigned transaction is counted with 300 more bytes for the signature to come. The fee is
  // one unit per full 1000 bytes plus one: 699 counts as 999 and costs 1 unit, 700 counts as 1000
  // and costs 2, and 99700 counts as 100000 and costs 101. One byte more passes the size limit.
  struct Case {
    int64_t size;
    bool signed_;
    int64_t fee;  // -1: ErrTxMsgSizeTooBig
  };
  const Case cases[] = {
      {699, false, 100000 * 1},  // 999
      {700, false, 100000 * 2},  // 1000
      {700, true, 100000 * 1},   // 700
      {1000, true, 100000 * 2},  // 1000
      {99700, false, 100000 * 101}, {99701, false, -1},
      {100000, true, 100000 * 101}, {100001, true, -1},
  };
  for (const Case& c : cases) {
    pb::Transaction tx = OfSize(c.size, c.signed_);
    auto [fee, err] = GetRealFee(tx, 100000);
    if (c.fee < 0) {
      EXPECT_EQ(err, config::ErrTxMsgSizeTooBig) << c.size;
      // An error comes with a fee of 0, not with a partly computed one.
      EXPECT_EQ(fee, 0);
    } else {
      EXPECT_TRUE(err.ok()) << c.size;
      EXPECT_EQ(fee, c.fee) << c.size << " signed " << c.signed_;
    }
  }
}

TEST(TxFee, SetRealFee) {
  pb::Transaction tx = OfSize(700, false);
  EXPECT_TRUE(SetRealFee(&tx, 100000).ok());
  EXPECT_EQ(tx.fee(), 200000);
  // A fee already set is kept even when it is below the computed one. Only a fee of 0 is filled
  // in.
  tx.set_fee(7);
  EXPECT_TRUE(SetRealFee(&tx, 100000).ok());
  EXPECT_EQ(tx.fee(), 7);
  pb::Transaction big = OfSize(99701, false);
  EXPECT_EQ(SetRealFee(&big, 100000), config::ErrTxMsgSizeTooBig);
  // The oversize error leaves the fee untouched.
  EXPECT_EQ(big.fee(), 0);
}

TEST(TxFee, GetTxFee) {
  pb::Transaction single = T1();
  EXPECT_EQ(GetTxFee(single), 100000);

  pb::Transactions group;
  for (int i = 0; i < 2; ++i) {
    pb::Transaction* m = group.add_txs();
    *m = T1();
    // Only the first member pays, as the group check demands, so 555 is the fee of the whole
    // group.
    m->set_fee(i == 0 ? 555 : 0);
    m->set_groupcount(2);
  }
  // Runs after the fees and counts are set, because the links are hashes over those fields.
  RebuiltGroup(&group);
  // The carrier holds the encoded group in its header, and GetTxFee is expected to read the fee
  // from the first member found there.
  auto carried = Tx(group);
  ASSERT_TRUE(carried.has_value());
  carried->set_fee(1);  // the carrier's own field is not what pays
  EXPECT_EQ(GetTxFee(*carried), 555);

  // A group header that decodes to no members: the transaction pays.
  pb::Transaction noMembers = T1();
  noMembers.set_groupcount(2);
  noMembers.set_header("");
  noMembers.set_next("x");
  EXPECT_EQ(GetTxFee(noMembers), 100000);
  // A header that does not decode: the same.
  noMembers.set_header("\xff");
  EXPECT_EQ(GetTxFee(noMembers), 100000);
}

TEST(TxCheck, SizeLimitAndFeeBounds) {
  // The helper keeps its configuration in a static, so the reference stays valid after the
  // returned pointer is gone.
  const config::QuarnelConfig& local = *LocalCfg();
  const config::QuarnelConfig& testnet = *TestNetCfg();
  const int64_t min = 100000, max = 1000000000;
  // Signed, so there is no allowance: 700 bytes cost one unit, which makes the lowest accepted fee
  // exactly 100000.
  pb::Transaction tx = OfSize(700, true);

  struct Case {
    const config::QuarnelConfig* cfg;
    int64_t height, fee, minFee, maxFee;
    Error want;
  };
  const Case cases[] = {
      {&local, 0, 100000, min, max, nullptr},
      {&local, 0, 99999, min, max, config::ErrTxFeeTooLow},
      {&local, 0, max, min, max, nullptr},
      {&local, 0, max + 1, min, max, config::ErrTxFeeTooHigh},
      {&local, 0, max + 1, min, 0, nullptr},  // no maximum
      {&local, 0, 1, 0, max, nullptr},        // no minimum: nothing checked
      {&local, 0, max * 10, 0, max, nullptr},
      // Below the minimum and above the maximum: the minimum is checked
      // first.
      {&local, 0, 50000, min, 10000, config::ErrTxFeeTooLow},
      {&testnet, 1559999, max + 1, min, max, nullptr},  // fork not yet on
      {&testnet, 1560000, max + 1, min, max, config::ErrTxFeeTooHigh},
      {&testnet, 1559999, 99999, min, max, config::ErrTxFeeTooLow},
  };
  // The test-net rows on either side of height 1560000 show that only the maximum depends on the
  // fork. A fee below the minimum is refused before it as well.
  for (const Case& c : cases) {
    tx.set_fee(c.fee);
    // The fee's own varint length changes the size; keep the size step.
    ASSERT_LT(Size(tx), 1000);
    EXPECT_EQ(Check(tx, *c.cfg, c.height, c.minFee, c.maxFee), c.want)
        << "height " << c.height << " fee " << c.fee;
  }

  // A minimum of 0 turns the fee rules off, so these two cases test the size limit alone: 100000
  // bytes pass and 100001 do not.
  pb::Transaction limit = OfSize(100000, true);
  EXPECT_EQ(Check(limit, local, 0, 0, 0), nullptr);
  pb::Transaction over = OfSize(100001, true);
  EXPECT_EQ(Check(over, local, 0, 0, 0), config::ErrTxMsgSizeTooBig);
  // The size comes before the fee.
  EXPECT_EQ(Check(over, local, 0, min, max), config::ErrTxMsgSizeTooBig);
  // A bad group count is reported before anything else.
  pb::Transaction badGroup = T1();
  // A group of one is never valid: the count is either 0 or at least 2.
  badGroup.set_groupcount(1);
  EXPECT_EQ(Check(badGroup, local, 0, 0, 0), config::ErrTxGroupCount);
}

// ---- Completion ----

TEST(TxFormat, LoadClientOrder) {
  // The built-in configuration as built, and with the title the load client
  // gives it afterwards.
  config::QuarnelConfigPtr retitled =
      config::NewQuarnelConfig(config::cfgstring);
  // The title changes after the configuration is built, whereas TestNetCfg replaces it in the text
  // before it is parsed.
  retitled->SetTitleOnlyForTest("quarnel");
  // The load client's payloads: an exchange limit order of "zebo" on "coins"
  // against "MOLT" on "token", price and amount 100000000, to buy (op 1) and
  // to sell (op 2); the exchange's own tests check the encoding.
  struct Case {
    int32_t op;
    std::string_view payload;
  };
  const Case orders[] = {
      {1,
       "30c9010a2a0a0d0a05636f696e7312047a65626f120d0a05746f6b656e12044d4f4c54"
       "1880c2d72f2080c2d72f2801"},
      {2,
       "30c9010a2a0a0d0a05636f696e7312047a65626f120d0a05746f6b656e12044d4f4c54"
       "1880c2d72f2080c2d72f2802"},
  };
  for (const config::QuarnelConfig* cfg : {LocalCfg().get(), retitled.get()}) {
    for (const Case& c : orders) {
      pb::Transaction tx;
      tx.set_payload(Unhex(c.payload));
      // Confirms that the hexadecimal text was read in full before the payload is used.
      ASSERT_EQ(Hex(tx.payload()), c.payload);
      auto [out, err] = FormatTx(*cfg, "exchange", &tx);
      ASSERT_TRUE(err.ok()) << c.op;
      // The transaction is completed in place, and the pointer returned is the one passed in.
      EXPECT_EQ(out, &tx);
      EXPECT_EQ(tx.execer(), "exchange");
      // Checked against a fixed text as well as ExecAddress, since comparing with the function
      // alone would miss a change in the function itself.
      EXPECT_EQ(tx.to(), "1LPwb2Z6A3HTiZnWHEJnNuhgcNA6NHTNgv");
      EXPECT_EQ(tx.to(), address::ExecAddress("exchange"));
      EXPECT_EQ(tx.fee(), 100000);
      // The nonce is random, so only its sign can be checked.
      EXPECT_GE(tx.nonce(), 0);
      EXPECT_EQ(Hex(tx.payload()), c.payload);
      EXPECT_EQ(tx.expire(), 0);
      EXPECT_FALSE(tx.has_signature());

      // Signed, it passes the node's checks at that minimum fee.
      EXPECT_TRUE(Sign(&tx, 1, *TestKey()).ok());
      EXPECT_TRUE(CheckSign(tx));
      // The fee was computed while the transaction was unsigned, with room allowed for a
      // signature. It must still be enough once the real signature has been added.
      EXPECT_EQ(Check(tx, *cfg, 0, 100000, 1000000000), nullptr);
    }
  }
}

TEST(TxFormat, FeeCountsTheCompletedFields) {
  // A 653-byte payload field: with execer (10 bytes) and target (36) it
  // makes 699 bytes, 999 with the allowance; any nonce takes it past 1000,
  // so one minimum fee here means the fee was computed too early.
  pb::Transaction tx;
  tx.set_payload(std::string(650, 'p'));
  // 650 bytes of content plus one tag byte and two length bytes.
  ASSERT_EQ(Size(tx), 653);
  ASSERT_TRUE(FormatTx(*LocalCfg(), "exchange", &tx).err.ok());
  // A nonce of 0 is left out of the encoding, which would keep the size at 699 and the fee at one
  // unit. This rules out that rare draw before the fee is compared.
  ASSERT_NE(tx.nonce(), 0);
  EXPECT_EQ(tx.fee(), 200000);
}

// Values the caller has set survive completion on an ordinary chain. On a parallel chain the
// target is replaced by the executor's address, even if one was given.
TEST(TxFormat, KeepsFeeAndTargetOutsideParallelChains) {
  pb::Transaction tx;
  tx.set_fee(7);
  tx.set_to("someone");
  tx.set_expire(77);
  ASSERT_TRUE(FormatTx(*LocalCfg(), "coins", &tx).err.ok());
  EXPECT_EQ(tx.fee(), 7);
  EXPECT_EQ(tx.to(), "someone");
  EXPECT_EQ(tx.expire(), 77);

  pb::Transaction para;
  para.set_to("someone");
  ASSERT_TRUE(FormatTx(*ParaCfg(), "user.p.alpha.coins", &para).err.ok());
  EXPECT_EQ(para.execer(), "user.p.alpha.coins");
  EXPECT_EQ(para.to(), address::ExecAddress("user.p.alpha.coins"));
}

TEST(TxFormat, OversizeLeavesFeeZero) {
  pb::Transaction tx;
  // The payload alone is below the limit of 100000, but the signature allowance of 300 takes it
  // over.
  tx.set_payload(std::string(99800, 'p'));
  auto [out, err] = FormatTx(*LocalCfg(), "coins", &tx);
  EXPECT_EQ(err, config::ErrTxMsgSizeTooBig);
  // On failure no transaction is returned, though the caller's own object still exists and keeps a
  // fee of 0.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(tx.fee(), 0);
}

TEST(TxFormat, NoncesAreNeverNegative) {
  // Many draws are needed because the values are random. If the sign bit were left in, about half
  // of them would be negative, so 10000 draws would show it almost for certain.
  for (int i = 0; i < 10000; ++i) ASSERT_GE(NewNonce(), 0);
}

// ---- Views ----

TEST(TxJson, SignedView) {
  pb::Transaction tx = T1();
  EXPECT_TRUE(Sign(&tx, 1, *TestKey()).ok());
  // The whole text is compared, which fixes the field order and the tabs too. Hash and payload
  // appear as hexadecimal, key and signature as base64, and the unset group fields do not appear.
  EXPECT_EQ(
      JSON(tx),
      "{\n"
      "\t\"hash\": "
      "\"012c4e0c2e2ce803bb08a8cef971a5a8e76894835e50a365ecde1009f18dc828"
      "\",\n"
      "\t\"execer\": \"coins\",\n"
      "\t\"payload\": \"706179\",\n"
      "\t\"signature\": {\n"
      "\t\t\"ty\": 1,\n"
      "\t\t\"pubkey\": \"AjlDB2NsBOo8ibkysg9UER2NzqDGVDVqRtx22oAcdMvQ\",\n"
      "\t\t\"signature\": "
      "\"MEUCIQDH6pXUdQXvLtcv/Utl9ig+69ebItilJAGOpdTwgr1fvwIgUO5QU5W3r/"
      "+uD9EHmLhxRqjcQefDIcEsJ4JlrAMoaNg=\"\n"
      "\t},\n"
      "\t\"fee\": 100000,\n"
      "\t\"expire\": 100,\n"
      "\t\"nonce\": 42,\n"
      "\t\"to\": \"1To\"\n"
      "}");
}

TEST(TxJson, EmptyFieldsLeftOut) {
  pb::Transaction tx;
  // A signature that is present but empty is still printed, as {}, while the unset fee, nonce and
  // target are dropped.
  tx.mutable_signature();
  tx.set_groupcount(2);
  tx.set_header("\x01\xab");
  tx.set_execer("a<b");
  EXPECT_EQ(JSON(tx),
            "{\n"
            "\t\"hash\": \"" +
                Hex(Hash(tx)) +
                "\",\n"
                "\t\"execer\": \"a\\u003cb\",\n"
                "\t\"signature\": {},\n"
                "\t\"groupCount\": 2,\n"
                "\t\"header\": \"01ab\"\n"
                "}");
}

TEST(TxKey, QuickIndex) {
  const std::string hash(32, '\x07');
  // Builds its own configuration because the test changes a setting; doing that on the shared
  // LocalCfg would carry over into other tests.
  config::QuarnelConfigPtr cfg = config::NewQuarnelConfig(config::cfgstring);
  EXPECT_EQ(CalcTxKey(*cfg, hash), hash);  // not set: unchanged
  cfg->S("quickIndex", true);
  std::string key = CalcTxKey(*cfg, hash);
  // Three bytes of prefix plus the 32-byte hash.
  EXPECT_EQ(key.size(), 35u);
  EXPECT_EQ(key, "TX:" + hash);
  cfg->S("quickIndex", false);
  EXPECT_EQ(CalcTxKey(*cfg, hash), hash);
  // A value that is not a boolean must stop the program instead of counting as off.
  cfg->S("quickIndex", "yes");
  EXPECT_NE(config::testutil::StopMessage([&] { CalcTxKey(*cfg, hash); }),
            "<no stop>");
}

TEST(TxExec, WithoutExecutorType) {
  pb::Transaction tx = T1();
  // No executor type exists under this name, so each query has to fall back to a neutral answer:
  // an unknown action, no withdrawal, amount 0 and no assets, without an error.
  tx.set_execer("nosuchexec");
  EXPECT_EQ(ActionName(tx), "unknown");
  EXPECT_FALSE(IsWithdraw(tx));
  auto [amount, err] = Amount(tx);
  EXPECT_EQ(amount, 0);
  EXPECT_TRUE(err.ok());
  auto [assets, aerr] = Assets(tx);
  EXPECT_TRUE(assets.empty());
  EXPECT_TRUE(aerr.ok());
  // With no executor to name the real receiver, the transaction's own target is used, and the view
  // pair below takes its second half from it.
  EXPECT_EQ(GetRealToAddr(tx), "1To");
  EXPECT_EQ(GetViewFromToAddr(tx),
            std::make_pair(From(tx), std::string("1To")));
}

}  // namespace
}  // namespace quarnel::types
