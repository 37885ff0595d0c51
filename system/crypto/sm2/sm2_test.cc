/*
 * Checks key handling, signing, verification and the DER byte forms of the SM2 scheme against
 * fixed vectors, deliberately broken encodings and objects of other schemes. Small helpers turn
 * hex constants into keys and signatures through one shared constant driver, and many of the tests
 * then verify with them. Where a case goes through VerifyOutput, it pins both the verdict and the
 * text on standard output. That text tells which stage refused: the kind of signature, the public
 * key, the DER reading or, with no text at all, the signature equation.
 */
#include "system/crypto/sm2/sm2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex.h"
#include "system/crypto/ed25519/ed25519.h"
#include "system/crypto/secp256k1/secp256k1.h"
#include "testing/hex.h"

namespace quarnel::sm2 {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using namespace std::string_literals;

using testhex::Unhex;

const Driver& D() {
  static const Driver d;
  return d;
}

// The vector of testdata/sm2_ref.py: a key, its public point, a message and
// a signature made there with a fixed nonce.
constexpr char kPriv[] =
    "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8";
// Laid out as the form byte 04, then X on the first line and Y on the second, 32 bytes each.
// PublicKeyForms relies on these offsets: X is bytes 1 to 32 and Y ends at byte 64.
constexpr char kPub[] =
    "0409f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
    "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13";
constexpr char kMsg[] = "message digest";
// The body is 0x46 = 70 bytes: two integers of 2 header bytes and 0x21 = 33 value bytes each. Both
// values start with 00 because ca and 9f have the top bit set. DerReading edits the bytes at
// offsets 0 (sequence tag), 1 (length) and 2 (tag of r).
constexpr char kSig[] =
    "3046022100ca0ea5b47728efa5f9e1989508cd3069a2e6f85f7f5125c1a843f3ebfcad87"
    "ea0221009f63abe109485c501c147632bc3d53d297d860a8df2ed3619fd75a776c93ff8c";
// The generator G, the public point of d = 1.
constexpr char kG[] =
    "0432c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
    "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0";

// The input must be 64 hex digits. With another length the expectation records a failure but does
// not stop the test, and the returned pointer is null.
crypto::PrivKeyPtr Priv(std::string_view hex) {
  auto [k, err] = D().PrivKeyFromBytes(Unhex(hex));
  EXPECT_TRUE(err.ok());
  return k;
}

crypto::PubKeyPtr Pub(std::string_view hex) {
  auto [k, err] = D().PubKeyFromBytes(Unhex(hex));
  EXPECT_TRUE(err.ok());
  return k;
}

// The error is not looked at because SignatureFromBytes never fails. Bytes that are a certificate
// signature come back as their inner signature, so tests that need the exact bytes kept build a
// SignatureSM2 directly.
crypto::SignaturePtr Sig(std::string_view bytes) {
  return D().SignatureFromBytes(bytes).value;
}

// Verifies and returns what the verification wrote to standard output.
std::string VerifyOutput(const crypto::PubKey& k, std::string_view msg,
                         const crypto::Signature& sig, bool* ok) {
  // Capturing redirects the whole process's standard output, and GoogleTest allows one capture at
  // a time. It must therefore be ended by GetCapturedStdout before the next one starts, and
  // nothing may return between the two calls.
  CaptureStdout();
  *ok = k.VerifyBytes(msg, sig);
  return GetCapturedStdout();
}

// A signature of a class that is neither SignatureSM2 nor SignatureS. Given the bytes of a valid
// SM2 signature, it shows that verification and Equals decide on the object's type before its
// bytes.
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

// Pins the digest by itself, so that a wrong hash shows up here and not only as failing
// signatures. ToHex puts 0x in front, hence the prefix in the expected text.
TEST(Sm2Test, Sm3KnownAnswer) {
  EXPECT_EQ(common::ToHex(crypto::Sm3Hash("abc")),
            "0x66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e"
            "0");
}

TEST(Sm2Test, PublicKeyOfScalar) {
  EXPECT_EQ(Priv(kPriv)->PubKey()->Bytes(), Unhex(kPub));
  EXPECT_EQ(
      Priv("0000000000000000000000000000000000000000000000000000000000000001")
          ->PubKey()
          ->Bytes(),
      Unhex(kG));
  // A value above N is used reduced: N + 1 gives G.
  EXPECT_EQ(
      Priv("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54124")
          ->PubKey()
          ->Bytes(),
      Unhex(kG));
  // A generated key is random, so only its form can be checked: 65 bytes starting with 04, and 2 *
  // 65 = 130 upper-case hex digits.
  auto k = D().GenKey().value->PubKey();
  EXPECT_EQ(k->Bytes().size(), 65u);
  EXPECT_EQ(k->Bytes()[0], '\x04');
  std::string ks = k->KeyString();
  EXPECT_EQ(ks.size(), 130u);
  EXPECT_EQ(ks.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// Signatures checked by the plain-integer reference: one made there with a
// fixed nonce, and two made by this code (the reference's "verify" command
// accepts them). The digest is SM3 of the message alone.
TEST(Sm2Test, IndependentVectors) {
  struct Case {
    std::string msg;
    const char* sig;
  } cases[] = {
      {kMsg, kSig},
      {kMsg,
       "304502200d3c1dacffc669eb90f13dbe50610cc3d2d5586f630fe6b15b799f22c1eb37"
       "26022100a2e79614f326176a028c7fea425c3984bb616b80c5ff578082f1330cbd0e32"
       "e0"},
      {"",
       "3046022100a74475dfdb1e1e4b616e287081192ec431ef6dc14ac81c2ed08dfc0669a8"
       "b5fa022100b6a97f2003e7074ae81fa66b7061406fe35a666a9ff37ac58f57d1cd17a6"
       "26b3"},
  };
  auto pub = Pub(kPub);
  // Each signature is also tried with a changed message and with the valid but different key G.
  // Both are refused by the equation alone, since key and DER still read well, so nothing is
  // printed. The second vector shows mixed lengths: r starts with 0d and takes 32 bytes, s starts
  // with a2 and takes 33 with its leading 00, which gives 2 + 32 + 2 + 33 = 69 = 0x45.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    bool ok = false;
    EXPECT_EQ(VerifyOutput(*pub, c.msg, *Sig(Unhex(c.sig)), &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(VerifyOutput(*pub, c.msg + "!", *Sig(Unhex(c.sig)), &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(Pub(kG)->VerifyBytes(c.msg, *Sig(Unhex(c.sig))));
  }
}

TEST(Sm2Test, SignIsRandomizedAndVerifies) {
  auto priv = Priv(kPriv);
  auto a = priv->Sign(kMsg), b = priv->Sign(kMsg);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Key and message are the same, so only the nonce can make the two signatures differ; a repeated
  // nonce would give equal bytes.
  EXPECT_NE(a->Bytes(), b->Bytes());
  EXPECT_TRUE(priv->PubKey()->VerifyBytes(kMsg, *a));
  EXPECT_TRUE(priv->PubKey()->VerifyBytes(kMsg, *b));
  // What Sign gives reads back as the same DER.
  auto [rs, err] = Deserialize(a->Bytes());
  ASSERT_TRUE(err.ok());
  // Deserialize drops the leading zero bytes of r and s and Serialize puts a 00 back where the top
  // bit is set, so the round trip holds only if Sign writes minimal DER.
  EXPECT_EQ(Serialize(rs.r, rs.s), a->Bytes());

  auto gen = D().GenKey().value;
  auto s = gen->Sign("");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(gen->PubKey()->VerifyBytes("", *s));
}

// Scalars that are no key: 0 has no public point and N-1 has no (1+d)^-1.
TEST(Sm2Test, ScalarsThatCannotSign) {
  // 64 zero digits are 32 zero bytes, so d = 0. The value N used below reduces to the same 0,
  // while for N-1 the sum 1 + d is N, which is 0 modulo N and has no inverse.
  auto zero = Priv(std::string(64, '0'));
  EXPECT_EQ(zero->PubKey()->Bytes(), "\x04" + std::string(64, '\0'));
  EXPECT_EQ(zero->Sign("m"), nullptr);
  EXPECT_EQ(
      Priv("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123")
          ->Sign("m"),
      nullptr);  // N
  EXPECT_EQ(
      Priv("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54122")
          ->Sign("m"),
      nullptr);  // N - 1
  auto above =
      Priv("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54124");
  auto s = above->Sign("m");  // N + 1, the key of G
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(Pub(kG)->VerifyBytes("m", *s));
}

TEST(Sm2Test, KeyLengths) {
  // The lengths lie on both sides of the accepted one, with empty input as well. For public keys
  // below, 33 is the size of a compressed point and 64 that of X and Y without the form byte; both
  // are refused by length alone, before the content matters.
  for (size_t n : {0, 31, 33, 64}) {
    auto [k, err] = D().PrivKeyFromBytes(std::string(n, '\x01'));
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(err.message(), "invalid priv key byte") << n;
  }
  for (size_t n : {0, 33, 64, 66}) {
    auto [k, err] = D().PubKeyFromBytes(std::string(n, '\x04'));
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(err.message(), "invalid pub key byte") << n;
  }
  // Any 65 bytes make a key; the point is examined only when verifying.
  auto [k, err] = D().PubKeyFromBytes(std::string(65, '\x07'));
  ASSERT_TRUE(err.ok());
  // Starts at the opposite of the expected verdict, so the check below cannot pass on a leftover
  // value.
  bool ok = true;
  EXPECT_EQ(VerifyOutput(*k, kMsg, *Sig(Unhex(kSig)), &ok),
            "parse pubkey failed\n");
  EXPECT_FALSE(ok);
}

// The key's address hashes all 65 bytes, so only the uncompressed form
// (0x04) verifies: another first byte with the same X and Y would be another
// address for the same key.
TEST(Sm2Test, PublicKeyForms) {
  std::string pub = Unhex(kPub);
  std::string y_plus_one = pub;
  // The last byte of Y goes from 0x13 to 0x14 with no carry. X is unchanged, so the pair no longer
  // satisfies the curve equation.
  y_plus_one[64] = static_cast<char>(y_plus_one[64] + 1);
  std::string x_above_p = pub;
  // Sets bytes 1 to 32, all of X, to ff. That is 2^256 - 1, which is larger than the field prime,
  // so the coordinate itself is out of range.
  std::fill(x_above_p.begin() + 1, x_above_p.begin() + 33, '\xff');
  // The zero form byte is written with the s suffix because a plain literal would end at that
  // byte. The key would then have 64 bytes and be refused by the driver instead of reaching
  // verification.
  struct Case {
    const char* name;
    std::string key;
  } cases[] = {
      {"first byte 0x00", "\x00"s + pub.substr(1)},
      {"first byte 0x02", "\x02" + pub.substr(1)},
      {"first byte 0x03", "\x03" + pub.substr(1)},
      {"first byte 0x06", "\x06" + pub.substr(1)},
      {"first byte 0xff", "\xff" + pub.substr(1)},
      {"off the curve", y_plus_one},
      {"x above p", x_above_p},
      {"zeros", "\x04" + std::string(64, '\0')},
  };
  auto sig = Sig(Unhex(kSig));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [k, err] = D().PubKeyFromBytes(c.key);
    ASSERT_TRUE(err.ok());
    bool ok = true;
    EXPECT_EQ(VerifyOutput(*k, kMsg, *sig, &ok), "parse pubkey failed\n");
    EXPECT_FALSE(ok);
  }
}

// DER readings, from the reference's signature.
TEST(Sm2Test, DerReading) {
  const std::string sig = Unhex(kSig);
  // Works on a copy, so each case differs from the valid signature in exactly one byte.
  auto with = [&](size_t i, char c) {
    std::string b = sig;
    b[i] = c;
    return b;
  };
  // Where r or s is replaced, the lengths are adjusted to match, so the number rule is tested and
  // not the length check: r = 0 takes 3 bytes, s takes 35, and the sequence says 0x26 = 38. Length
  // 0xfe is chosen because 0xfe + 2 header bytes is 0x100, which is 0 in eight bits. In the last
  // two cases both numbers are in range. Unlike in ECDSA, N - s is no second valid s, and r + s =
  // N makes the factor of the public key zero, which SM2 forbids.
  struct Case {
    const char* name;
    std::string der;
    const char* out;  // what verification writes
    bool ok;
  } cases[] = {
      {"as made", sig, "", true},
      {"trailing byte ignored", sig + std::string(1, '\0'), "", true},
      {"length byte + 1", with(1, 0x47), "unmarshal sign failed", false},
      {"length byte wraps to 0", with(1, '\xfe'), "unmarshal sign failed",
       false},
      {"sequence tag", with(0, 0x31), "unmarshal sign failed", false},
      {"integer tag", with(2, 0x03), "unmarshal sign failed", false},
      {"r padded beyond need",
       Unhex("304702220000ca0ea5b47728efa5f9e1989508cd3069a2e6f85f7f5125c1a843"
             "f3ebfcad87ea0221009f63abe109485c501c147632bc3d53d297d860a8df2ed3"
             "619fd75a776c93ff8c"),
       "unmarshal sign failed", false},
      {"r negative",
       Unhex("30450220ca0ea5b47728efa5f9e1989508cd3069a2e6f85f7f5125c1a843f3eb"
             "fcad87ea0221009f63abe109485c501c147632bc3d53d297d860a8df2ed3619f"
             "d75a776c93ff8c"),
       "unmarshal sign failed", false},
      {"r = 0",
       Unhex("30260201000221009f63abe109485c501c147632bc3d53d297d860a8df2ed361"
             "9fd75a776c93ff8c"),
       "unmarshal sign failed", false},
      {"r = N",
       Unhex("3046022100fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf4"
             "0939d541230221009f63abe109485c501c147632bc3d53d297d860a8df2ed361"
             "9fd75a776c93ff8c"),
       "unmarshal sign failed", false},
      {"s = N",
       Unhex("3046022100ca0ea5b47728efa5f9e1989508cd3069a2e6f85f7f5125c1a843f3"
             "ebfcad87ea022100fffffffeffffffffffffffffffffffff7203df6b21c6052b"
             "53bbf40939d54123"),
       "unmarshal sign failed", false},
      {"seven bytes", sig.substr(0, 7), "unmarshal sign failed", false},
      {"empty", "", "unmarshal sign failed", false},
      // Read fine, refused by the equation, silently.
      {"s replaced by N - s",
       Unhex("3045022100ca0ea5b47728efa5f9e1989508cd3069a2e6f85f7f5125c1a843f3"
             "ebfcad87ea0220609c541df6b7a3afe3eb89cd43c2ac2cda2b7ec2429731c9b3"
             "e49991cd414197"),
       "", false},
      {"r + s = N",
       Unhex("3045022100ca0ea5b47728efa5f9e1989508cd3069a2e6f85f7f5125c1a843f3"
             "ebfcad87ea022035f15a4a88d7105a061e676af732cf95cf1ce70ba274df69ab"
             "78001d3d27b939"),
       "", false},
  };
  auto pub = Pub(kPub);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = !c.ok;
    // The object is built directly, not through Sig, so the DER reader gets the bytes without the
    // driver first trying them as a certificate signature.
    EXPECT_EQ(VerifyOutput(*pub, kMsg, SignatureSM2(c.der), &ok), c.out);
    EXPECT_EQ(ok, c.ok);
    // The key is good and the type is right, so any output can only come from the DER reading.
    // Output and the Deserialize error must therefore agree, even where the verdict is false for a
    // signature that reads well.
    EXPECT_EQ(Deserialize(c.der).err.ok(), std::string(c.out).empty());
  }
}

TEST(Sm2Test, DerWriting) {
  // r and s are std::string so that embedded zero bytes survive. In the last case 00001234 shrinks
  // to 1234 and ffff grows to 00ffff, so the body is 2 + 2 + 2 + 3 = 9 bytes.
  struct Case {
    std::string r, s;
    const char* der;
  } cases[] = {
      {"", "", "3006020100020100"},
      {"\0\0\0"s, "\x01", "3006020100020101"},
      {"\x7f", "\x80", "30070201 7f02020080"},
      {"\x00\x00\x12\x34"s, "\xff\xff", "300902021234020300ffff"},
  };
  for (const auto& c : cases) {
    std::string want = c.der;
    // One expected value contains a space for reading; it is removed before the comparison.
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    EXPECT_EQ(common::ToHex(Serialize(c.r, c.s)), "0x" + want);
  }
  EXPECT_EQ(CanonicalizeInt(""), std::string(1, '\0'));
  EXPECT_EQ(CanonicalizeInt("\x00\x80"s), std::string("\x00\x80", 2));
  EXPECT_EQ(CanonicalizeInt("\x00\x00\x7f"s), "\x7f");

  std::string dst = "ab";
  // 5 - 2 = 3 zero bytes go between the old content and the source. The expected strings carry
  // explicit lengths because a literal would otherwise stop at the first zero.
  PaddedAppend(5, &dst, "xy");
  EXPECT_EQ(dst, std::string("ab\0\0\0xy", 7));
  // Here size - src.size() would be 1 - 4, which wraps to a huge number in size_t; the source must
  // be appended whole and unpadded.
  PaddedAppend(1, &dst, "long");  // no padding when the source is longer
  EXPECT_EQ(dst, std::string("ab\0\0\0xylong", 11));
  EXPECT_EQ(SerializePrivateKey("\x01"), std::string(31, '\0') + "\x01");
  EXPECT_EQ(
      SerializePublicKey("\x01", "\x02"),
      "\x04" + std::string(31, '\0') + "\x01" + std::string(31, '\0') + "\x02");
}

TEST(Sm2Test, CertificateSignatures) {
  const std::string inner = Unhex(kSig);
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // the signature's bytes
    const char* out;
    bool ok;
  };
  const std::string with_cert =
      crypto::EncodeCertSignature({inner, "certificate bytes"});
  const std::string empty_cert = crypto::EncodeCertSignature({inner, ""});
  // With an empty certificate the outer encoding is kept as the signature. It then fails as DER
  // because its elements are OCTET STRINGs where INTEGERs are required.
  const Case cases[] = {
      {"with a certificate", with_cert, inner, "", true},
      {"bytes after the sequence", with_cert + "tail", inner, "", true},
      {"empty certificate", empty_cert, empty_cert, "unmarshal sign failed",
       false},
      {"plain DER", inner, inner, "", true},
      {"garbage", "\x30\x05garbage", "\x30\x05garbage", "unmarshal sign failed",
       false},
  };
  auto pub = Pub(kPub);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sig, err] = D().SignatureFromBytes(c.in);
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(sig->Bytes(), c.want);
    bool ok = !c.ok;
    EXPECT_EQ(VerifyOutput(*pub, kMsg, *sig, &ok), c.out);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(Sm2Test, WrappersAndOtherSchemes) {
  auto pub = Pub(kPub);
  auto plain = Sig(Unhex(kSig));
  auto wrapped = std::make_shared<SignatureS>(plain);
  bool ok = false;
  EXPECT_EQ(VerifyOutput(*pub, kMsg, *wrapped, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(wrapped->Bytes(), plain->Bytes());
  EXPECT_EQ(wrapped->String(), plain->String());
  EXPECT_TRUE(wrapped->Equals(*plain));
  // Equality is not symmetric: the wrapper forwards to the plain signature inside it, while a
  // plain signature accepts only another unwrapped one.
  EXPECT_FALSE(plain->Equals(*wrapped));

  // Only one level is unwrapped; other schemes' objects are refused even
  // with the right bytes.
  const std::vector<std::shared_ptr<const crypto::Signature>> refused = {
      std::make_shared<SignatureS>(wrapped),
      std::make_shared<ForeignSignature>(Unhex(kSig)),
      std::make_shared<ed25519::SignatureEd25519>(
          std::array<uint8_t, ed25519::kSignatureSize>{}),
      std::make_shared<ed25519::SignatureS>(plain),
      std::make_shared<secp256k1::SignatureSecp256k1>(Unhex(kSig)),
      crypto::New("secp256k1").value->GenKey().value->Sign(kMsg),
  };
  // The type is checked before the DER is read, so the valid bytes in several of these objects do
  // not help. The doubly wrapped one is still a SignatureS after one unwrapping, and the Ed25519
  // wrapper is refused although it holds a genuine SM2 signature.
  for (const auto& s : refused) {
    ok = true;
    EXPECT_EQ(VerifyOutput(*pub, kMsg, *s, &ok), "convert failed\n");
    EXPECT_FALSE(ok);
  }

  // An Ed25519 key does not take an SM2 signature, wrapped or not.
  auto ed = crypto::New("ed25519").value->GenKey().value;
  EXPECT_FALSE(ed->PubKey()->VerifyBytes(kMsg, *plain));
  EXPECT_FALSE(ed->PubKey()->VerifyBytes(kMsg, *wrapped));
  // The reverse mix: genuine Ed25519 signature bytes inside an SM2 object, refused by the very key
  // that made them.
  EXPECT_FALSE(
      ed->PubKey()->VerifyBytes(kMsg, SignatureSM2(ed->Sign(kMsg)->Bytes())));
  EXPECT_FALSE(ed->Equals(*Priv(kPriv)));
  EXPECT_FALSE(Priv(kPriv)->Equals(*ed));
  EXPECT_FALSE(pub->Equals(*ed->PubKey()));

  // A secp256k1 key does not take an SM2 signature: both sign DER, but over
  // different curves and digests.
  auto k1 = crypto::New("secp256k1").value->GenKey().value;
  EXPECT_FALSE(k1->PubKey()->VerifyBytes(kMsg, *plain));
  EXPECT_FALSE(plain->Equals(secp256k1::SignatureSecp256k1(Unhex(kSig))));
}

TEST(Sm2Test, TextFormsAndEquality) {
  auto priv = Priv(kPriv);
  const auto* p = dynamic_cast<const PrivKeySM2*>(priv.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->String(), "PrivKeySM2{*****}");
  auto pub = Pub(kPub);
  std::string upper = kPub;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(pub->KeyString(), upper);
  EXPECT_EQ(dynamic_cast<const PubKeySM2&>(*pub).String(),
            "PubKeySM2{" + upper + "}");
  EXPECT_EQ(SignatureSM2("\x0a\xff").String(), "/0AFF.../");
  EXPECT_EQ(SignatureSM2("").String(), "/.../");
  EXPECT_TRUE(SignatureSM2("").IsZero());
  // A single zero byte is still content: IsZero looks at the length and not at the value.
  EXPECT_FALSE(SignatureSM2("\x00"s).IsZero());

  EXPECT_TRUE(priv->Equals(*Priv(kPriv)));
  EXPECT_FALSE(priv->Equals(*Priv(std::string(63, '0') + "1")));
  EXPECT_TRUE(pub->Equals(*priv->PubKey()));
  EXPECT_FALSE(pub->Equals(*Pub(kG)));
  EXPECT_TRUE(SignatureSM2("ab").Equals(SignatureSM2("ab")));
  EXPECT_FALSE(SignatureSM2("ab").Equals(SignatureSM2("abc")));
  EXPECT_FALSE(SignatureSM2("ab").Equals(ForeignSignature("ab")));

  // Keys hold copies of their bytes.
  std::string in = Unhex(kPriv);
  auto k = D().PrivKeyFromBytes(in).value;
  // Changes the first byte from 0x39 to 0x38 after the key was made; a key that only viewed the
  // caller's buffer would change with it.
  in[0] ^= 1;
  EXPECT_EQ(k->Bytes(), Unhex(kPriv));
}

// Goes through the registry by type number and by name, then carries the public key and the
// signature across as bytes, as two separate parties would. The null check on the signature must
// stop the test, because the last line dereferences it.
TEST(Sm2Test, Registry) {
  EXPECT_EQ(crypto::GetName(3), "sm2");
  auto [c, err] = crypto::New("sm2");
  ASSERT_TRUE(err.ok());
  auto k = c->GenKey().value;
  EXPECT_EQ(k->Bytes().size(), 32u);
  auto s = k->Sign("x");
  ASSERT_NE(s, nullptr);
  auto pub = c->PubKeyFromBytes(k->PubKey()->Bytes()).value;
  EXPECT_TRUE(pub->VerifyBytes("x", *c->SignatureFromBytes(s->Bytes()).value));
}

}  // namespace
}  // namespace quarnel::sm2
