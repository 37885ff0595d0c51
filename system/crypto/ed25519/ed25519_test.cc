/*
 * Checks the scheme against published vectors and pins down where verification is lenient. The
 * helpers Pub and Sig turn hex into key and signature objects through the driver, so the tests
 * cover its parsing too. The first RFC vector is the base for the scalar, text and equality cases.
 * Later tests mix in wrapped, foreign and secp256k1 signatures to show that the object's class
 * decides, then go through the registry, which needs the start-up steps to have run.
 */
#include "system/crypto/ed25519/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "common/hex.h"
#include "system/crypto/secp256k1/secp256k1.h"
#include "testing/hex.h"

namespace quarnel::ed25519 {
namespace {

using testhex::Unhex;

const Driver& D() {
  static const Driver d;
  return d;
}

crypto::PubKeyPtr Pub(std::string_view hex) {
  auto [k, err] = D().PubKeyFromBytes(Unhex(hex));
  EXPECT_TRUE(err.ok());
  return k;
}

crypto::SignaturePtr Sig(std::string_view hex) {
  // The error is dropped because SignatureFromBytes accepts any length.
  return D().SignatureFromBytes(Unhex(hex)).value;
}

// A signature object of some other scheme that holds the same bytes.
class ForeignSignature : public crypto::Signature {
 public:
  explicit ForeignSignature(std::string b) : b_(std::move(b)) {}
  std::string Bytes() const override { return b_; }
  bool Equals(const crypto::Signature&) const override { return false; }
  bool IsZero() const override { return b_.empty(); }
  std::string String() const override { return "/.../"; }
  std::string_view Scheme() const override { return "other"; }

 private:
  std::string b_;
};

// RFC 8032 section 7.1, tests 1 to 3.
struct RfcVector {
  // All four fields are hex text; an empty msg stands for the empty message.
  const char* seed;
  const char* pub;
  const char* msg;
  const char* sig;
};
const RfcVector kRfc[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519Test, Rfc8032Vectors) {
  for (const auto& v : kRfc) {
    SCOPED_TRACE(v.seed);
    std::string seed = Unhex(v.seed), pub = Unhex(v.pub), msg = Unhex(v.msg);
    std::string sig = Unhex(v.sig);
    // The second half of the input is ignored and recomputed.
    auto [priv, err] = D().PrivKeyFromBytes(seed + std::string(32, '\x5a'));
    ASSERT_TRUE(err.ok());
    // The filler bytes 0x5a are gone: FromSeed has put the derived public key in the second half.
    EXPECT_EQ(priv->Bytes(), seed + pub);
    EXPECT_EQ(priv->PubKey()->Bytes(), pub);
    auto s = priv->Sign(msg);
    EXPECT_EQ(s->Bytes(), sig);
    // A second signature over the same message must be identical, since Ed25519 uses no random
    // nonce.
    EXPECT_EQ(priv->Sign(msg)->Bytes(), sig);
    EXPECT_TRUE(Pub(v.pub)->VerifyBytes(msg, *Sig(v.sig)));
    EXPECT_FALSE(Pub(v.pub)->VerifyBytes(msg + "x", *Sig(v.sig)));
    std::string bad = sig;
    // Byte 5 lies in R, the first 32 bytes, so this damages R and leaves S in range; the refusal
    // comes from the signature equation.
    bad[5] ^= 0x01;
    EXPECT_FALSE(
        Pub(v.pub)->VerifyBytes(msg, *D().SignatureFromBytes(bad).value));
  }
}

// S is refused only from 2^253 on; S + L (still below 2^253 here) verifies
// like S, S + 2L does not. Vectors from testdata/ed25519_vectors.py.
TEST(Ed25519Test, ScalarRange) {
  const char* kPub = kRfc[0].pub;
  // R of the first vector stays fixed while S varies, so only the treatment of S can change the
  // outcome.
  const std::string kR =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155";
  struct Case {
    const char* name;
    std::string s;
    bool ok;
  } cases[] = {
      {"S", "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
       true},
      {"S+L",
       "4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b",
       true},
      {"S+2L",
       "39606ecfc469605c735828b6d9ec7295d25bf5f0595bbe24655141438e7a102b",
       false},
      {"last byte + 0x20",
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a102b",
       false},
      {"top bit",
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a108b",
       false},
  };
  // The last byte of S decides the range check. 0x0b and 0x1b have none of the bits in 0xE0 and
  // pass; 0x2b has 0x20 set and 0x8b has 0x80 set, so both are refused. S+L then verifies because
  // the reduction turns it back into S.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pub(kPub)->VerifyBytes("", *Sig(kR + c.s)), c.ok);
  }
}

// Keys of small order are not refused. Vectors from
// testdata/ed25519_vectors.py, except the identity, which holds by hand:
// with A the neutral point and S = 0, R' = 0·B − k·A is the neutral point
// for every message.
TEST(Ed25519Test, SmallOrderKeys) {
  // The neutral point has y = 1, written little-endian, hence 01 followed by zeros. The same 32
  // bytes serve as the key and as R.
  const std::string kNeutral =
      "0100000000000000000000000000000000000000000000000000000000000000";
  // 64 hex zeros are 32 zero bytes, that is S = 0.
  const std::string kZero(64, '0');
  for (std::string msg : {"", "a", "any message at all"}) {
    EXPECT_TRUE(Pub(kNeutral)->VerifyBytes(msg, *Sig(kNeutral + kZero)));
  }
  // A point of order 8.
  EXPECT_TRUE(
      Pub("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")
          ->VerifyBytes(
              Unhex("00"),
              *Sig("0000000000000000000000000000000000000000000000000000000000"
                   "000080" +
                   kZero)));
  // A real key plus a point of order 8, signed with the real key's scalar.
  EXPECT_TRUE(
      Pub("9158312a9a8d6e3b34c891d6d61444f8b8211c5117ebad15bdb0bd68b07e0245")
          ->VerifyBytes(Unhex("19"),
                        *Sig("37ce13564969303d266a2f9f8b37586e5086ce36c28a4020"
                             "8f882e50d61f42027c83236cc1b0abf5fcb937e7d112396d"
                             "45f266d313e8d840e8c5d094a14bce02")));
}

TEST(Ed25519Test, KeyAndSignatureLengths) {
  // 32 is in the list because a bare seed is refused too; the caller must supply all 64 bytes.
  for (size_t n : {0, 32, 63, 65, 128}) {
    auto [k, err] = D().PrivKeyFromBytes(std::string(n, '\x01'));
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(err.message(), "invalid priv key byte") << n;
  }
  for (size_t n : {0, 31, 33, 64, 65}) {
    auto [k, err] = D().PubKeyFromBytes(std::string(n, '\x01'));
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(err.message(), "invalid pub key byte") << n;
  }
  // Any 32 bytes make a key; a point that does not decode never verifies.
  std::string ff(32, '\xff');
  auto [k, err] = D().PubKeyFromBytes(ff);
  ASSERT_TRUE(err.ok());
  // The bytes are kept as given, since parsing checks the length and not the point.
  EXPECT_EQ(k->Bytes(), ff);
  EXPECT_FALSE(k->VerifyBytes("", *Sig(kRfc[0].sig)));

  struct Case {
    std::string in, want;
  } sigs[] = {
      {"", std::string(64, '\0')},
      {"0123456789", "0123456789" + std::string(54, '\0')},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(64, 'a') + "tail", std::string(64, 'a')},
  };
  // The cases cover empty input, short input padded with zeros, an exact fit and long input cut
  // after 64 bytes.
  for (const auto& c : sigs) {
    auto [s, serr] = D().SignatureFromBytes(c.in);
    ASSERT_TRUE(serr.ok());
    EXPECT_EQ(s->Bytes(), c.want);
    // Even 64 zero bytes do not count as zero for this scheme.
    EXPECT_FALSE(s->IsZero());
  }
}

TEST(Ed25519Test, TextForms) {
  auto pub = Pub(kRfc[0].pub);
  EXPECT_EQ(pub->KeyString(),
            "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A");
  auto sig = D().SignatureFromBytes("\x01\xab").value;
  // Two bytes give the digits 01AB; the 62 zero bytes of padding add 124 more, 128 in all.
  EXPECT_EQ(sig->String(), "/01AB" + std::string(124, '0') + ".../");
}

TEST(Ed25519Test, Equality) {
  // The public half is zeros here and correct in b. The keys still compare equal because both
  // halves are rebuilt from the same seed.
  auto a = D().PrivKeyFromBytes(Unhex(kRfc[0].seed) + std::string(32, '\0'));
  auto b = D().PrivKeyFromBytes(Unhex(kRfc[0].seed) + Unhex(kRfc[0].pub));
  auto c = D().PrivKeyFromBytes(Unhex(kRfc[1].seed) + Unhex(kRfc[1].pub));
  EXPECT_TRUE(a.value->Equals(*b.value));
  EXPECT_FALSE(a.value->Equals(*c.value));

  EXPECT_TRUE(Pub(kRfc[0].pub)->Equals(*a.value->PubKey()));
  EXPECT_FALSE(Pub(kRfc[0].pub)->Equals(*Pub(kRfc[1].pub)));

  auto s = Sig(kRfc[0].sig);
  EXPECT_TRUE(s->Equals(*Sig(kRfc[0].sig)));
  EXPECT_FALSE(s->Equals(*Sig(kRfc[1].sig)));
  // The bytes are the same, but the cast to SignatureEd25519 fails, so Equals is false.
  EXPECT_FALSE(s->Equals(ForeignSignature(Unhex(kRfc[0].sig))));
  // A wrapped signature is not a plain one.
  EXPECT_FALSE(s->Equals(SignatureS(Sig(kRfc[0].sig))));
}

TEST(Ed25519Test, HeldBytesAreCopies) {
  std::string in = Unhex(kRfc[0].pub);
  auto k = D().PubKeyFromBytes(in).value;
  // Changing the input after parsing, and then the string Bytes returned, must leave the key
  // untouched.
  in[0] ^= 1;
  std::string out = k->Bytes();
  out[1] ^= 1;
  EXPECT_EQ(k->Bytes(), Unhex(kRfc[0].pub));
}

TEST(Ed25519Test, WrapperAndForeignSignatures) {
  auto pub = Pub(kRfc[1].pub);
  std::string msg = Unhex(kRfc[1].msg);
  auto plain = Sig(kRfc[1].sig);
  auto wrapped = std::make_shared<SignatureS>(plain);
  EXPECT_TRUE(pub->VerifyBytes(msg, *wrapped));
  EXPECT_EQ(wrapped->Bytes(), plain->Bytes());
  EXPECT_EQ(wrapped->String(), plain->String());
  EXPECT_FALSE(wrapped->IsZero());
  // The wrapper forwards Equals to the signature inside, so this direction is true, while a plain
  // signature asked about a wrapper says false. Equality is therefore not symmetric across the two
  // classes.
  EXPECT_TRUE(wrapped->Equals(*plain));
  // Only one level is unwrapped.
  EXPECT_FALSE(pub->VerifyBytes(msg, SignatureS(wrapped)));
  // The right bytes in another scheme's object do not verify.
  EXPECT_FALSE(pub->VerifyBytes(msg, ForeignSignature(plain->Bytes())));
  // Nor does a secp256k1 signature, of its own bytes or of this one's.
  auto k1 = crypto::New("secp256k1").value->GenKey().value;
  // A valid secp256k1 signature of the same message is still another class, so it is refused
  // before any curve arithmetic.
  EXPECT_FALSE(pub->VerifyBytes(msg, *k1->Sign(msg)));
  EXPECT_FALSE(
      pub->VerifyBytes(msg, secp256k1::SignatureSecp256k1(plain->Bytes())));
  // The refusal holds the other way round as well: the secp256k1 key does not accept an Ed25519
  // signature.
  EXPECT_FALSE(k1->PubKey()->VerifyBytes(msg, *plain));
  EXPECT_FALSE(plain->Equals(secp256k1::SignatureSecp256k1(plain->Bytes())));
  EXPECT_FALSE(pub->Equals(*k1->PubKey()));
  // An empty wrapper answers without failing.
  SignatureS empty(nullptr);
  // Unlike a plain signature, a wrapper can be zero: it is when it holds nothing.
  EXPECT_TRUE(empty.IsZero());
  EXPECT_EQ(empty.Bytes(), "");
  // Unwrapping gives a null pointer, the cast keeps it null, and VerifyBytes returns false without
  // touching it.
  EXPECT_FALSE(pub->VerifyBytes(msg, empty));
}

TEST(Ed25519Test, GenKeyThroughRegistry) {
  // Start-up tied type number 2 to the name; the lookup goes from the number back to it.
  EXPECT_EQ(crypto::GetName(2), "ed25519");
  auto [c, err] = crypto::New("ed25519");
  ASSERT_TRUE(err.ok());
  auto [k1, e1] = c->GenKey();
  auto [k2, e2] = c->GenKey();
  ASSERT_TRUE(e1.ok() && e2.ok());
  // Each call draws its own 32 random bytes, so equal keys would mean that the seed is not fresh.
  EXPECT_FALSE(k1->Equals(*k2));
  std::string b = k1->Bytes();
  ASSERT_EQ(b.size(), 64u);
  // The second half of a generated key must match the public key computed separately from the
  // seed.
  EXPECT_EQ(b.substr(32), k1->PubKey()->Bytes());
  auto s = k1->Sign("message");
  EXPECT_TRUE(k1->PubKey()->VerifyBytes("message", *s));
  // The other key must refuse the signature, which shows that the result depends on the public
  // key.
  EXPECT_FALSE(k2->PubKey()->VerifyBytes("message", *s));
  // A key read back from its bytes is the same key.
  auto again = c->PrivKeyFromBytes(b).value;
  EXPECT_TRUE(again->Equals(*k1));
}

}  // namespace
}  // namespace quarnel::ed25519
