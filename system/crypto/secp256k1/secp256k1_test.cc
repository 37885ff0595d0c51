/*
 * Checks the scheme from the outside: drivers, keys and signatures mostly come from the crypto
 * registry, and their bytes are compared with fixed vectors. Start-up registration must have run
 * before these tests, since the helper that fetches the driver looks it up by name. Most cases
 * start from one good vector and change one thing, so a refusal can be put down to that change.
 * Other cases cover byte equality, wrapped and foreign signature types, scalars outside the normal
 * range, and one key shared by several threads.
 */
#include "system/crypto/secp256k1/secp256k1.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/stop.h"
#include "testing/hex.h"

namespace quarnel::secp256k1 {
namespace {

using testhex::Hex;
using testhex::Unhex;

// Reference values from testdata/vectors.py (plain-integer ECDSA with
// RFC 6979 nonces); the first is the well-known key-1 vector.
struct Vector {
  // Private scalar as 64 hex digits, big-endian.
  const char* key;
  // Plain text, not hex; signing hashes it with SHA-256.
  const char* msg;
  // Compressed point in lower-case hex: prefix 02 or 03 for the parity of Y, then X.
  const char* pub;
  const char* der;   // low S, as signing must give
  const char* high;  // the same signature with s replaced by N - s
};
// The third key is N - 1, which is -1 modulo N, so its point is the negative of the first key's
// point: the same X, with prefix 03 in place of 02. It also covers the empty message. In the first
// vector r starts with 0x93 and takes a 00 pad, while s starts with 0x24 and needs none, so the
// body is 4 + 33 + 32 = 69 bytes (0x45). Its high s starts with 0xdb, takes a pad too, and makes
// that 70 (0x46).
const Vector kVectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000001",
     "Satoshi Nakamoto",
     "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     "3045022100934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3"
     "d802202442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5",
     "3046022100934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3"
     "d8022100dbbd3162d46e9f9bef7feb87c16dc13b4f6568a87f4e83f728e2443ba586675"
     "c"},
    {"a33baad9f658c39690158023ef9fa400fb2afeb9d48399a46d4937a8650ad633",
     "a transaction to sign",
     "02bc81522b638b97df1578c5e92b0876220f571bbc71c778e876456104d08cfb85",
     "3045022100aff85dee33657533b6fa8cca79a85c34f2c12adc4769b37c551612d6f9413f"
     "ff0220108e539ca472ba291c84ea38fb649e41979d2bbadb2240e528f4c53180ae590f",
     "3046022100aff85dee33657533b6fa8cca79a85c34f2c12adc4769b37c551612d6f9413f"
     "ff022100ef71ac635b8d45d6e37b15c7049b61bd2311b12bd4265f5696dd995b4f87e83"
     "2"},
    {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", "",
     "0379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     "3045022100ea045bf0962ecc4d5aa84c8e716c87c9d5f49fba8e1ff0300ab2631de3d83b"
     "43022051270ec8105346fddf35da5958d99ff55a0c0f720d6ae7f3e3eadd40a9ccfe0e",
     "3046022100ea045bf0962ecc4d5aa84c8e716c87c9d5f49fba8e1ff0300ab2631de3d83b"
     "43022100aed8f137efacb90220ca25a6a726600960a2cd74a1ddb847dbe7814c2669433"
     "3"},
};

// A failed lookup is recorded as a test failure but does not end the test, because the fatal
// ASSERT forms cannot be used in a function that returns a value. The driver is returned either
// way.
std::shared_ptr<const crypto::Crypto> Scheme() {
  auto [c, err] = crypto::New("secp256k1");
  if (!err.ok()) ADD_FAILURE() << err.message();
  return c;
}

// Takes hex, where Pub takes raw bytes. Only the length is checked on this path, so zero and
// values from N upwards also come back as key objects.
crypto::PrivKeyPtr Key(std::string_view hex) {
  auto [k, err] = Scheme()->PrivKeyFromBytes(Unhex(hex));
  EXPECT_TRUE(err.ok());
  return k;
}

// Takes raw bytes, which must number 33. A bad point still gives a key object, and the refusal
// comes later from VerifyBytes.
crypto::PubKeyPtr Pub(std::string_view bytes) {
  auto [k, err] = Scheme()->PubKeyFromBytes(bytes);
  EXPECT_TRUE(err.ok());
  return k;
}

// Builds both the public key and the signature from bytes, so nothing carries over from the
// objects that did the signing. Only sig varies between calls with the same vector.
bool Verify(const Vector& v, std::string_view sig) {
  auto s = Scheme()->SignatureFromBytes(sig).value;
  return Pub(Unhex(v.pub))->VerifyBytes(v.msg, *s);
}

// Gives the message of the Stop that fn throws. The fallback text makes a stop that never came
// show up as a plain mismatch in the caller's EXPECT_EQ.
std::string StopText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Stop& s) {
    return s.message();
  }
  return "<no stop>";
}

TEST(Secp256k1, Registered) {
  EXPECT_EQ(crypto::GetName(1), "secp256k1");
  EXPECT_EQ(crypto::GetName(0), "unknown");
  ASSERT_NE(Scheme(), nullptr);
  EXPECT_NE(dynamic_cast<const Driver*>(Scheme().get()), nullptr);
  // Lookup is case-sensitive: the upper-case name gives an error and a null driver.
  auto [c, err] = crypto::New("SECP256K1");
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(err.message(), "unknown driver \"SECP256K1\"");
  // The name is already taken by the start-up step, so this first call in the test is the second
  // registration and must stop. The type number below is guarded in the same way.
  EXPECT_EQ(StopText([] {
              crypto::Register("secp256k1", std::make_shared<Driver>());
            }),
            "crypto: Register called twice for driver secp256k1");
  EXPECT_EQ(StopText([] { crypto::RegisterType("secp256k1", 1); }),
            "crypto: Register(ty) called twice for driver secp256k1");
}

TEST(Secp256k1, KeyLengths) {
  struct Case {
    // Also holds the public key length in the second table, which reuses this struct.
    size_t priv_len;
    bool ok;
  } priv[] = {{0, false}, {31, false}, {32, true}, {33, false}, {64, false}};
  for (const auto& c : priv) {
    auto [k, err] = Scheme()->PrivKeyFromBytes(std::string(c.priv_len, '\1'));
    EXPECT_EQ(err.ok(), c.ok) << c.priv_len;
    if (!c.ok) {
      EXPECT_EQ(err.message(), "invalid priv key byte");
      EXPECT_EQ(k, nullptr);
    }
  }
  Case pub[] = {{0, false}, {32, false}, {33, true}, {34, false}, {65, false}};
  for (const auto& c : pub) {
    // The filler does not have to be a point on the curve, because the driver looks at nothing but
    // the length here.
    auto [k, err] = Scheme()->PubKeyFromBytes(std::string(c.priv_len, '\2'));
    EXPECT_EQ(err.ok(), c.ok) << c.priv_len;
    if (!c.ok) {
      EXPECT_EQ(err.message(), "invalid pub key byte");
    }
  }
  // A valid uncompressed point is still refused.
  std::string uncompressed = Unhex(
      "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
      "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
  EXPECT_EQ(Scheme()->PubKeyFromBytes(uncompressed).err.message(),
            "invalid pub key byte");
}

TEST(Secp256k1, KnownSignatures) {
  for (const auto& v : kVectors) {
    auto key = Key(v.key);
    auto pub = key->PubKey();
    EXPECT_EQ(Hex(pub->Bytes()), v.pub);
    auto sig = key->Sign(v.msg);
    EXPECT_EQ(Hex(sig->Bytes()), v.der) << v.msg;
    // Signing again must give identical bytes, as the nonce is derived from the key and the digest
    // and not drawn at random.
    EXPECT_EQ(Hex(key->Sign(v.msg)->Bytes()), v.der);
    EXPECT_TRUE(pub->VerifyBytes(v.msg, *sig));
    // Unlike the check above, this one goes through a key and a signature rebuilt from their
    // bytes.
    EXPECT_TRUE(Verify(v, Unhex(v.der)));
    EXPECT_FALSE(pub->VerifyBytes(std::string(v.msg) + "x", *sig));
  }
}

TEST(Secp256k1, TextForms) {
  const Vector& v = kVectors[0];
  auto key = Key(v.key);
  // String is not declared as an override in the key classes, so the test reaches it through the
  // concrete type.
  auto* k = dynamic_cast<const PrivKeySecp256k1*>(key.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->String(), "PrivKeySecp256k1{*****}");
  auto pub = key->PubKey();
  const std::string upper =
      "0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
  EXPECT_EQ(pub->KeyString(), upper);
  EXPECT_EQ(dynamic_cast<const PubKeySecp256k1&>(*pub).String(),
            "PubKeySecp256k1{" + upper + "}");
  // These three bytes are not a DER signature, which shows that String prints the bytes without
  // parsing them. The dots are literal text and do not stand for omitted bytes.
  auto sig = Scheme()->SignatureFromBytes(Unhex("30ab01")).value;
  EXPECT_EQ(sig->String(), "/30AB01.../");
  EXPECT_EQ(Scheme()->SignatureFromBytes("").value->String(), "/.../");
}

// Every case keeps the message and key of the first vector and changes only
// the signature bytes.
TEST(Secp256k1, DerReading) {
  const Vector& v = kVectors[0];
  // Layout of these 71 bytes: 0 is the sequence tag, 1 its length 0x45, 2 the r tag, 3 the r
  // length 0x21, 4 to 36 r, 37 the s tag, 38 the s length 0x20, and 39 to 70 s. The index
  // arguments in the cases below refer to this layout.
  const std::string good = Unhex(v.der);
  // r: 33 bytes (00 93 4b ...), s: 32 bytes (24 42 ...).
  const std::string r = good.substr(4, 33), s = good.substr(39, 32);
  // Wraps two integer bodies in headers whose lengths match them, without judging the bodies. A
  // case built this way therefore fails on the integer itself and not on a wrong length.
  auto make = [](std::string_view rb, std::string_view sb) {
    std::string body = "\x02" + std::string(1, static_cast<char>(rb.size())) +
                       std::string(rb) + "\x02" +
                       std::string(1, static_cast<char>(sb.size())) +
                       std::string(sb);
    return "\x30" + std::string(1, static_cast<char>(body.size())) + body;
  };
  // Proves that the slices and the builder reproduce the good signature. Were this not so, the
  // refusals below could come from a faulty builder.
  ASSERT_EQ(make(r, s), good);
  auto with = [&](size_t i, char c) {
    std::string b = good;
    b[i] = c;
    return b;
  };
  // Some refusals come later than the name suggests. Raising the length byte and appending a byte
  // gives a total of 72 that fits the input, but 6 + 33 + 32 is 71, so the closing sum check
  // fails. An r length of 0x40 just passes the bound 71 - 7 = 64, and then byte 68 is not an
  // INTEGER tag. A length byte of 0xfe wraps to a total of 0, which is below the minimum of 8.
  struct Case {
    const char* what;
    std::string sig;
    bool want;
  } cases[] = {
      {"as made", good, true},
      {"high s", Unhex(v.high), true},
      {"one byte appended", good + '\0', true},
      {"many bytes appended", good + std::string(40, '\x55'), true},
      {"empty", "", false},
      {"seven bytes", good.substr(0, 7), false},
      {"truncated", good.substr(0, good.size() - 1), false},
      {"length byte raised", with(1, good[1] + 1), false},
      {"length byte raised, byte appended", with(1, good[1] + 1) + '\0', false},
      {"length byte lowered", with(1, good[1] - 1), false},
      {"length byte 0xfe", with(1, '\xfe'), false},
      {"not a sequence", with(0, '\x31'), false},
      {"r tag", with(2, '\x03'), false},
      {"s tag", with(37, '\x03'), false},
      {"r length zero", make("", s), false},
      {"s length zero", make(r, ""), false},
      {"r length too long", with(3, '\x40'), false},
      {"s length too long", with(38, '\x21'), false},
      {"r padded", make(std::string(1, '\0') + r, s), false},
      {"s padded", make(r, std::string(1, '\0') + s), false},
      {"r unpadded (negative)", make(r.substr(1), s), false},
      {"s negative", make(r, "\x80" + s.substr(1)), false},
      {"r zero", make(std::string(1, '\0'), s), false},
      {"s zero", make(r, std::string(1, '\0')), false},
      {"s equals N",
       make(r,
            Unhex("00fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8c"
                  "d0364141")),
       false},
      {"r of 34 bytes",
       make(std::string("\x00\x80", 2) + std::string(32, '\x01'), s), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Verify(v, c.sig), c.want) << c.what;
  }
}

TEST(Secp256k1, LowSAlways) {
  // s of every signature made is at most N/2: its first byte, after the
  // optional pad, is at most 0x7f.
  auto key = Key(kVectors[1].key);
  auto pub = key->PubKey();
  // Without the low-S rule about half of all signatures would have an s above N/2, so 200 messages
  // would be all but certain to expose its loss.
  for (int i = 0; i < 200; ++i) {
    std::string msg = "message " + std::to_string(i);
    std::string der = key->Sign(msg)->Bytes();
    // Fatal, because the lines below index into der.
    ASSERT_GE(der.size(), 8u);
    size_t rlen = static_cast<unsigned char>(der[3]);
    // Skips the 4 header bytes, r and the s tag to reach the length byte of s.
    size_t slen = static_cast<unsigned char>(der[5 + rlen]);
    // An s of 33 bytes would carry a 00 pad, which is only there when the top bit is set, and a
    // low s never has that bit set.
    ASSERT_LE(slen, 32u) << msg;
    EXPECT_EQ(static_cast<unsigned char>(der[6 + rlen]) & 0x80, 0) << msg;
    EXPECT_TRUE(
        pub->VerifyBytes(msg, *Scheme()->SignatureFromBytes(der).value));
  }
}

// The signature and message are a valid pair, so the key alone decides each result. With the wrong
// parity the key still parses, as the negated point, and it is the signature equation that fails.
// In the other cases the parsing step refuses the key.
TEST(Secp256k1, BadPublicKeys) {
  const Vector& v = kVectors[0];
  auto sig = Scheme()->SignatureFromBytes(Unhex(v.der)).value;
  std::string good = Unhex(v.pub);
  struct Case {
    const char* what;
    std::string key;
  } cases[] = {
      {"arbitrary", std::string(33, '\x05')},
      {"prefix 04", "\x04" + good.substr(1)},
      {"prefix 00", std::string(1, '\0') + good.substr(1)},
      {"wrong parity", "\x03" + good.substr(1)},
      {"x equals p", Unhex("02fffffffffffffffffffffffffffffffffffffffffffffffff"
                           "ffffffefffffc2f")},
      // x = 5: 5^3 + 7 = 132 has no square root modulo p.
      {"x off the curve", Unhex("0200000000000000000000000000000000000000000000"
                                "00000000000000000005")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Pub(c.key)->VerifyBytes(v.msg, *sig)) << c.what;
  }
}

// A signature of some other scheme.
class ForeignSignature : public crypto::Signature {
 public:
  // Tests fill it with a valid DER signature, so a refusal can only be due to its type.
  explicit ForeignSignature(std::string b) : b_(std::move(b)) {}
  std::string Bytes() const override { return b_; }
  bool Equals(const crypto::Signature& o) const override {
    return dynamic_cast<const ForeignSignature*>(&o) && o.Bytes() == b_;
  }
  bool IsZero() const override { return b_.empty(); }
  std::string String() const override { return b_; }
  std::string_view Scheme() const override { return "foreign"; }

 private:
  std::string b_;
};

TEST(Secp256k1, SignatureObjects) {
  const Vector& v = kVectors[0];
  auto pub = Pub(Unhex(v.pub));
  auto [sig, err] = Scheme()->SignatureFromBytes(Unhex(v.der));
  ASSERT_TRUE(err.ok());
  auto wrapped = std::make_shared<SignatureS>(sig);
  // A wrapper inside a wrapper: taking off one layer leaves a SignatureS, which is not the
  // signature type that verification needs.
  auto twice = std::make_shared<SignatureS>(wrapped);
  ForeignSignature foreign(Unhex(v.der));

  EXPECT_TRUE(pub->VerifyBytes(v.msg, *wrapped));
  EXPECT_FALSE(pub->VerifyBytes(v.msg, *twice));  // one level only
  EXPECT_FALSE(pub->VerifyBytes(v.msg, foreign));
  // The outer wrapper is the right one, but what it holds is foreign, so the cast after unwrapping
  // fails.
  EXPECT_FALSE(pub->VerifyBytes(
      v.msg, SignatureS(std::make_shared<ForeignSignature>(Unhex(v.der)))));

  EXPECT_EQ(wrapped->Bytes(), sig->Bytes());
  EXPECT_EQ(wrapped->String(), sig->String());
  EXPECT_FALSE(wrapped->IsZero());
  // Equality is one-sided here. The wrapper forwards the question to the signature it holds, while
  // the plain signature first asks for its own concrete type and so refuses a wrapper.
  EXPECT_TRUE(wrapped->Equals(*sig));
  EXPECT_FALSE(sig->Equals(*wrapped));
  EXPECT_FALSE(sig->Equals(foreign));
  EXPECT_TRUE(sig->Equals(*Scheme()->SignatureFromBytes(Unhex(v.der)).value));
  // Both signatures verify for this message, but Equals compares bytes, so the two forms of s
  // count as different.
  EXPECT_FALSE(sig->Equals(*Scheme()->SignatureFromBytes(Unhex(v.high)).value));

  // Empty input is taken without error and turned down only at verification, where fewer than 8
  // bytes cannot be a signature.
  auto [empty, eerr] = Scheme()->SignatureFromBytes("");
  ASSERT_TRUE(eerr.ok());
  EXPECT_TRUE(empty->IsZero());
  EXPECT_FALSE(pub->VerifyBytes(v.msg, *empty));
}

// Needs the other two schemes registered as well, so it also depends on their start-up steps.
TEST(Secp256k1, OtherSchemes) {
  EXPECT_EQ(crypto::GetName(2), "ed25519");
  EXPECT_EQ(crypto::GetName(3), "sm2");
  EXPECT_EQ(crypto::GetName(4), "unknown");
  const Vector& v = kVectors[0];
  const std::string der = Unhex(v.der);
  auto pub = Pub(Unhex(v.pub));
  auto mine = Scheme()->SignatureFromBytes(der).value;
  for (const char* name : {"ed25519", "sm2"}) {
    auto [other, err] = crypto::New(name);
    ASSERT_TRUE(err.ok()) << name;
    // The same bytes under another scheme's type are not this scheme's.
    auto theirs = other->SignatureFromBytes(der).value;
    ASSERT_NE(theirs, nullptr) << name;
    EXPECT_FALSE(pub->VerifyBytes(v.msg, *theirs)) << name;
    EXPECT_FALSE(mine->Equals(*theirs)) << name;
    EXPECT_FALSE(theirs->Equals(*mine)) << name;
    // This scheme's valid signature means nothing to the other scheme.
    auto key = other->GenKey().value;
    EXPECT_FALSE(key->PubKey()->VerifyBytes(v.msg, *mine)) << name;
    EXPECT_FALSE(key->PubKey()->Equals(*pub)) << name;
    EXPECT_FALSE(pub->Equals(*key->PubKey())) << name;
    EXPECT_FALSE(Key(v.key)->Equals(*key)) << name;
  }
}

TEST(Secp256k1, KeyObjects) {
  auto a = Key(kVectors[0].key), b = Key(kVectors[1].key);
  EXPECT_TRUE(a->Equals(*Key(kVectors[0].key)));
  EXPECT_FALSE(a->Equals(*b));
  EXPECT_TRUE(a->PubKey()->Equals(*Pub(Unhex(kVectors[0].pub))));
  EXPECT_FALSE(a->PubKey()->Equals(*b->PubKey()));
  // Bytes are copies: changing one changes nothing else.
  std::string bytes = a->Bytes();
  // Flips a bit in the returned string only; the key must still give its original bytes
  // afterwards.
  bytes[0] ^= 1;
  EXPECT_EQ(Hex(a->Bytes()), kVectors[0].key);
  EXPECT_EQ(a->Scheme(), "secp256k1");
}

TEST(Secp256k1, GenKey) {
  auto [k1, e1] = Scheme()->GenKey();
  auto [k2, e2] = Scheme()->GenKey();
  ASSERT_TRUE(e1.ok() && e2.ok());
  EXPECT_EQ(k1->Bytes().size(), 32u);
  // Two random 32-byte keys are equal by chance with probability 2^-256, so a match means the
  // random source repeats itself.
  EXPECT_FALSE(k1->Equals(*k2));
  auto pub = k1->PubKey();
  std::string pb = pub->Bytes();
  ASSERT_EQ(pb.size(), 33u);
  // A key whose scalar is zero would give a prefix of 0 here.
  EXPECT_TRUE(pb[0] == 2 || pb[0] == 3);
  EXPECT_EQ(pub->KeyString().size(), 66u);
  EXPECT_TRUE(pub->VerifyBytes("m", *k1->Sign("m")));
  EXPECT_FALSE(k2->PubKey()->VerifyBytes("m", *k1->Sign("m")));
}

TEST(Secp256k1, ScalarOutOfRange) {
  // N + 1 acts as 1.
  auto big =
      Key("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142");
  // The value is N + 1, so subtracting N once leaves 1, the first vector's key. The signature
  // matches as well, because the reduced scalar, not the stored bytes, goes into both the nonce
  // and the signing equation.
  EXPECT_EQ(Hex(big->PubKey()->Bytes()), kVectors[0].pub);
  EXPECT_EQ(Hex(big->Sign(kVectors[0].msg)->Bytes()), kVectors[0].der);
  // Zero and N have no public key and sign nothing, without stopping.
  for (const char* hex :
       {"0000000000000000000000000000000000000000000000000000000000000000",
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"}) {
    auto k = Key(hex);
    auto pub = k->PubKey();
    // The prefix byte 00 is no valid compressed form, so parsing this key fails in any
    // verification.
    EXPECT_EQ(pub->Bytes(), std::string(33, '\0'));
    auto sig = k->Sign("m");
    EXPECT_TRUE(sig->IsZero());
    EXPECT_FALSE(pub->VerifyBytes("m", *sig));
  }
}

TEST(Secp256k1, ConcurrentUse) {
  auto key = Key(kVectors[1].key);
  auto pub = key->PubKey();
  std::vector<std::thread> threads;
  // One slot for each thread, so the counters need no lock. With vector<bool> the slots would
  // share storage, and the writes would race.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto sig = key->Sign(kVectors[1].msg);
        // A round counts only if the bytes match the vector and the signature also verifies.
        good[t] += Hex(sig->Bytes()) == kVectors[1].der &&
                   pub->VerifyBytes(kVectors[1].msg, *sig);
      }
    });
  }
  // The counters may be read only after the joins, which order the threads' writes before the loop
  // below.
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 50);
}

}  // namespace
}  // namespace quarnel::secp256k1
