/*
 * Implements the SM2 signature scheme on top of OpenSSL and registers it at start-up. Signing
 * reduces the private bytes modulo the curve order, hands the SM3 digest of the message to
 * OpenSSL, and re-encodes the result with this code's own DER writer. Verification goes the other
 * way: it takes off one wrapper, checks the public point, reads the signature leniently as to
 * trailing bytes, and gives OpenSSL a strict re-encoding. Key constructors look only at lengths,
 * so bad values come to light when a key is used. One curve object, built on first use, is shared
 * by these paths.
 */
#include "system/crypto/sm2/sm2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <cstring>

#include "base/init.h"
#include "base/stop.h"
#include "common/hex.h"

namespace quarnel::sm2 {
namespace {

const Error ErrInvalidPrivKey = NewError("invalid priv key byte");
const Error ErrInvalidPubKey = NewError("invalid pub key byte");
// Deserialize returns this one error for any rejection and does not tell which check failed.
const Error ErrMalformedSignature = NewError("malformed signature");

// ---- OpenSSL handles ----

struct BnFree {
  // Wipes the number before freeing it, since some of these hold the private scalar.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SigFree {
  // Also frees r and s, so pointers got from the signature must not be used once its handle is
  // gone.
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamFree>;
using SigPtr = std::unique_ptr<ECDSA_SIG, SigFree>;

const unsigned char* U(std::string_view b) {
  return reinterpret_cast<const unsigned char*>(b.data());
}

// An empty input gives the number zero; a null result means that allocation failed.
BnPtr Bn(std::string_view be) {
  return BnPtr(BN_bin2bn(U(be), static_cast<int>(be.size()), nullptr));
}

// Big-endian bytes without leading zeros ("" for zero).
std::string BnBytes(const BIGNUM* b) {
  std::string out(BN_num_bytes(b), '\0');
  if (!out.empty()) BN_bn2bin(b, reinterpret_cast<unsigned char*>(&out[0]));
  return out;
}

// The curve, its order N and its field prime p, made once and only read
// afterwards.
struct Curve {
  EC_GROUP* group = nullptr;
  // Belongs to group, so it must not be freed on its own.
  const BIGNUM* order = nullptr;
  BIGNUM* field = nullptr;

  Curve() {
    group = EC_GROUP_new_by_curve_name(NID_sm2);
    field = BN_new();
    if (group == nullptr || field == nullptr ||
        EC_GROUP_get_curve(group, field, nullptr, nullptr, nullptr) != 1) {
      Panic("sm2: the SM2 curve is not available");
    }
    order = EC_GROUP_get0_order(group);
  }
};

// Built once, on the first call, even when several threads arrive together. The object is never
// deleted, so the reference stays valid until the process ends.
const Curve& GetCurve() {
  static const Curve* const c = new Curve();
  return *c;
}

// Zero comes out as the empty string: 00 00 12 gives 12, and 00 00 gives "".
std::string StripZeros(std::string_view be) {
  size_t i = 0;
  while (i < be.size() && be[i] == 0) ++i;
  return std::string(be.substr(i));
}

// An EVP key of the SM2 curve from parameters (a private scalar, a public
// point, or both).
PkeyPtr MakeKey(const BIGNUM* priv, std::string_view pub) {
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (bld == nullptr ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                      SN_sm2, 0) != 1 ||
      (priv != nullptr &&
       OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv) !=
           1) ||
      (!pub.empty() &&
       OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                        pub.data(), pub.size()) != 1)) {
    return nullptr;
  }
  // The builder only keeps pointers to the pushed values, so priv and pub have to stay alive until
  // this call copies them.
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  // Stays null unless the import below succeeds. A private scalar selects the key-pair form,
  // otherwise only the public part is imported.
  EVP_PKEY* key = nullptr;
  if (params == nullptr || ctx == nullptr ||
      EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(
          ctx.get(), &key,
          priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
          params.get()) != 1) {
    return nullptr;
  }
  return PkeyPtr(key);
}

// d reduced modulo N.
BnPtr Scalar(const std::array<uint8_t, kPrivKeySize>& key, BN_CTX* ctx) {
  // The result lies in [0, N-1]. Null means that an OpenSSL call failed, not that the scalar is
  // zero, so callers test for zero separately.
  BnPtr d(BN_bin2bn(key.data(), key.size(), nullptr));
  if (d == nullptr || BN_nnmod(d.get(), d.get(), GetCurve().order, ctx) != 1) {
    return nullptr;
  }
  return d;
}

// The public point of the bytes: X and Y below p and (X, Y) on the curve.
// Only the uncompressed form is taken: the key's address hashes all 65
// bytes, so a key that verified with any first byte would have 256 addresses.
bool ParsePubKey(const std::array<uint8_t, kPubKeySize>& b) {
  if (b[0] != 0x04) return false;
  const Curve& c = GetCurve();
  BnCtxPtr ctx(BN_CTX_new());
  // X is in bytes 1 to 32 and Y in bytes 33 to 64, after the form byte.
  BnPtr x(BN_bin2bn(b.data() + 1, 32, nullptr));
  BnPtr y(BN_bin2bn(b.data() + 33, 32, nullptr));
  PointPtr p(EC_POINT_new(c.group));
  // The null checks must stay in front, because the later terms use these pointers. The bounds
  // against p matter because X and X + p are the same field element, which would let two byte
  // strings stand for one point.
  return ctx != nullptr && x != nullptr && y != nullptr && p != nullptr &&
         BN_cmp(x.get(), c.field) < 0 && BN_cmp(y.get(), c.field) < 0 &&
         EC_POINT_set_affine_coordinates(c.group, p.get(), x.get(), y.get(),
                                         ctx.get()) == 1 &&
         EC_POINT_is_on_curve(c.group, p.get(), ctx.get()) == 1;
}

// One INTEGER body: positive and not padded beyond need.
bool ValidDerInt(std::string_view b) {
  // The body must not be empty, as its first byte is read unchecked; Deserialize makes sure of
  // that. 80 is refused as negative and 00 7f as padded without need, while 00 80 passes. A lone
  // 00 passes too, and is left to the range check.
  if (static_cast<uint8_t>(b[0]) & 0x80) return false;
  if (b.size() > 1 && b[0] == 0 && !(static_cast<uint8_t>(b[1]) & 0x80)) {
    return false;
  }
  return true;
}

// A number in [1, N-1].
bool InRange(std::string_view be) {
  BnPtr v = Bn(be);
  return v != nullptr && !BN_is_zero(v.get()) &&
         BN_cmp(v.get(), GetCurve().order) < 0;
}

void Diagnose(const char* text) {
  // Goes to standard output and is flushed at once, so it does not sit in the buffer.
  std::fputs(text, stdout);
  std::fflush(stdout);
}

std::string UpperHex(const uint8_t* b, size_t n) {
  return common::UpperHex(
      std::string_view(reinterpret_cast<const char*>(b), n));
}

using common::UpperHex;

}  // namespace

// ---- byte forms ----

void PaddedAppend(size_t size, std::string* dst, std::string_view src) {
  // Pads on the left: 12 34 with size 4 appends 00 00 12 34. A source longer than size is appended
  // whole and never cut.
  if (src.size() < size) dst->append(size - src.size(), '\0');
  dst->append(src);
}

std::string CanonicalizeInt(std::string_view be) {
  // Strips first and pads afterwards, so the result is minimal however the input was padded: 00 00
  // 80 becomes 00 80, 00 00 7f becomes 7f, and empty input becomes a single 00. The extra 00 keeps
  // a number with its top bit set from reading as negative.
  std::string b = StripZeros(be);
  if (b.empty()) return std::string(1, '\0');
  if (static_cast<uint8_t>(b[0]) & 0x80) b.insert(b.begin(), '\0');
  return b;
}

std::string Serialize(std::string_view r, std::string_view s) {
  std::string rb = CanonicalizeInt(r), sb = CanonicalizeInt(s);
  std::string out;
  out.reserve(6 + rb.size() + sb.size());
  out.push_back(0x30);
  // The 4 counts the tag and length bytes of both integers. Two 32-byte numbers give at most 4 +
  // 33 + 33 = 70, which fits the one-byte length form; that form ends at 127, so longer inputs are
  // not for this function.
  out.push_back(static_cast<char>(4 + rb.size() + sb.size()));
  out.push_back(0x02);
  out.push_back(static_cast<char>(rb.size()));
  out.append(rb);
  out.push_back(0x02);
  out.push_back(static_cast<char>(sb.size()));
  out.append(sb);
  return out;
}

Result<RS> Deserialize(std::string_view sig) {
  Result<RS> res;
  // Set in advance so that each early return is a rejection; it is cleared only after the last
  // check.
  res.err = ErrMalformedSignature;
  auto at = [&](size_t i) { return static_cast<uint8_t>(sig[i]); };
  if (sig.size() < 8 || at(0) != 0x30) return res;
  // The stated length plus the two header bytes, in one byte as stated.
  const size_t total = static_cast<uint8_t>(at(1) + 2);
  // The sum wraps at 256, so a length byte of 0xfe gives 0 and is refused here.
  if (total < 8 || total > sig.size()) return res;
  // Drops the bytes after the stated length. The lambda holds sig by reference, so from here on it
  // reads the shortened view.
  sig = sig.substr(0, total);
  if (at(2) != 0x02) return res;
  const size_t rlen = at(3);
  // Leaves room for the six header bytes and at least one byte of s, which keeps the reads of the
  // s tag and s length inside the view.
  if (rlen < 1 || rlen > total - 7) return res;
  std::string_view r = sig.substr(4, rlen);
  if (!ValidDerInt(r)) return res;
  if (at(4 + rlen) != 0x02) return res;
  const size_t slen = at(5 + rlen);
  if (slen < 1 || slen > total - 6 - rlen) return res;
  std::string_view s = sig.substr(6 + rlen, slen);
  if (!ValidDerInt(s)) return res;
  // Both integers must fill the sequence exactly, with no gap left after s.
  if (6 + rlen + slen != total) return res;
  if (!InRange(r) || !InRange(s)) return res;
  // The values are returned without sign padding, so a 33-byte 00 80 ... comes back as 32 bytes.
  res.value.r = StripZeros(r);
  res.value.s = StripZeros(s);
  res.err = nullptr;
  return res;
}

std::string SerializePublicKey(std::string_view x, std::string_view y) {
  std::string out(1, '\x04');
  // Stripping before padding makes a coordinate with a leading sign zero, 33 bytes long, come out
  // as 32.
  PaddedAppend(32, &out, StripZeros(x));
  PaddedAppend(32, &out, StripZeros(y));
  return out;
}

std::string SerializePrivateKey(std::string_view d) {
  std::string out;
  PaddedAppend(32, &out, StripZeros(d));
  return out;
}

// ---- Driver ----

Result<crypto::PrivKeyPtr> Driver::GenKey() const {
  std::string b = crypto::CRandBytes(kPrivKeySize);
  std::array<uint8_t, kPrivKeySize> key;
  std::memcpy(key.data(), b.data(), key.size());
  // Wipes the temporary copy. Unlike a memset on a buffer about to die, this call is not optimised
  // away.
  OPENSSL_cleanse(b.data(), b.size());
  return {std::make_shared<PrivKeySM2>(key), nullptr};
}

Result<crypto::PrivKeyPtr> Driver::PrivKeyFromBytes(std::string_view b) const {
  if (b.size() != kPrivKeySize) return {nullptr, ErrInvalidPrivKey};
  std::array<uint8_t, kPrivKeySize> key;
  std::memcpy(key.data(), b.data(), key.size());
  return {std::make_shared<PrivKeySM2>(key), nullptr};
}

Result<crypto::PubKeyPtr> Driver::PubKeyFromBytes(std::string_view b) const {
  // Only the length is checked; the form byte and the point are judged in VerifyBytes.
  if (b.size() != kPubKeySize) return {nullptr, ErrInvalidPubKey};
  std::array<uint8_t, kPubKeySize> key;
  std::memcpy(key.data(), b.data(), key.size());
  return {std::make_shared<PubKeySM2>(key), nullptr};
}

Result<crypto::SignaturePtr> Driver::SignatureFromBytes(
    std::string_view b) const {
  // Input that does not decode as a certificate signature, or that decodes with an empty
  // certificate, is kept as it came. A plain DER signature that does not decode therefore passes
  // through unchanged.
  auto [cs, err] = crypto::DecodeCertSignature(b);
  if (err || cs.cert.empty()) {
    return {std::make_shared<SignatureSM2>(b), nullptr};
  }
  // The certificate is dropped unexamined.
  return {std::make_shared<SignatureSM2>(cs.signature), nullptr};
}

// ---- PrivKeySM2 ----

std::string PrivKeySM2::Bytes() const {
  return std::string(reinterpret_cast<const char*>(key_.data()), key_.size());
}

bool PrivKeySM2::Equals(const crypto::PrivKey& other) const {
  auto* o = dynamic_cast<const PrivKeySM2*>(&other);
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not show
  // how much of a guessed key is right.
  return o != nullptr &&
         CRYPTO_memcmp(o->key_.data(), key_.data(), key_.size()) == 0;
}

crypto::PubKeyPtr PrivKeySM2::PubKey() const {
  const Curve& c = GetCurve();
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr d = ctx ? Scalar(key_, ctx.get()) : nullptr;
  PointPtr p(EC_POINT_new(c.group));
  std::array<uint8_t, kPubKeySize> out{};
  out[0] = 0x04;
  // Also covers a failed context, since d is then null.
  if (d == nullptr || p == nullptr) Panic("sm2: out of memory");
  // A scalar of zero, from key bytes of 0 or N, has no affine point. The key is then 04 followed
  // by 64 zero bytes, and as (0, 0) is not on the curve, no signature verifies under it.
  if (BN_is_zero(d.get())) return std::make_shared<PubKeySM2>(out);
  // A scalar in the first position, with no second point, multiplies the curve's generator.
  if (EC_POINT_mul(c.group, p.get(), d.get(), nullptr, nullptr, ctx.get()) !=
          1 ||
      EC_POINT_point2oct(c.group, p.get(), POINT_CONVERSION_UNCOMPRESSED,
                         out.data(), out.size(), ctx.get()) != out.size()) {
    Panic("sm2: cannot compute public key");
  }
  return std::make_shared<PubKeySM2>(out);
}

crypto::SignaturePtr PrivKeySM2::Sign(std::string_view msg) const {
  const Curve& c = GetCurve();
  const std::string e = crypto::Sm3Hash(msg);
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr d = ctx ? Scalar(key_, ctx.get()) : nullptr;
  BnPtr last(BN_dup(c.order));
  if (d == nullptr || last == nullptr || BN_sub_word(last.get(), 1) != 1) {
    return nullptr;
  }
  // SM2 signing divides by 1 + d, which is zero modulo N when d is N - 1, and d = 0 is no key at
  // all. Both cases return a null pointer and not an empty signature, so callers must test the
  // result.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), last.get()) == 0) return nullptr;
  PkeyPtr key = MakeKey(d.get(), {});
  if (key == nullptr) return nullptr;
  // The plain sign operation takes the 32 bytes as the digest e; the
  // digest-sign operations would hash a user-identity value in first.
  PkeyCtxPtr sctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // Large enough: two 33-byte integers with their headers take 72 bytes.
  unsigned char der[80];
  size_t len = sizeof der;
  if (sctx == nullptr || EVP_PKEY_sign_init(sctx.get()) != 1 ||
      EVP_PKEY_sign(sctx.get(), der, &len, U(e), e.size()) != 1) {
    return nullptr;
  }
  // The parser moves the pointer it is given, so it gets a copy and not the array itself.
  const unsigned char* p = der;
  SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  if (sig == nullptr) return nullptr;
  // Writes r and s with the same encoder that verification uses for its strict form.
  return std::make_shared<SignatureSM2>(
      Serialize(BnBytes(ECDSA_SIG_get0_r(sig.get())),
                BnBytes(ECDSA_SIG_get0_s(sig.get()))));
}

// ---- PubKeySM2 ----

std::string PubKeySM2::Bytes() const {
  return std::string(reinterpret_cast<const char*>(key_.data()), key_.size());
}

bool PubKeySM2::Equals(const crypto::PubKey& other) const {
  auto* o = dynamic_cast<const PubKeySM2*>(&other);
  return o != nullptr && o->key_ == key_;
}

std::string PubKeySM2::KeyString() const {
  return UpperHex(key_.data(), key_.size());
}

std::string PubKeySM2::String() const {
  return "PubKeySM2{" + KeyString() + "}";
}

bool PubKeySM2::VerifyBytes(std::string_view msg,
                            const crypto::Signature& sig) const {
  const crypto::Signature* s = &sig;
  // Takes off one wrapper only. If that leaves null or another type, the cast below gives null and
  // the signature is refused.
  if (auto* w = dynamic_cast<const SignatureS*>(s)) s = w->Unwrap();
  auto* sm = dynamic_cast<const SignatureSM2*>(s);
  if (sm == nullptr) {
    Diagnose("convert failed\n");
    return false;
  }
  // Comes before the signature is read, so a bad key is reported as such even when the signature
  // is malformed as well.
  if (!ParsePubKey(key_)) {
    Diagnose("parse pubkey failed\n");
    return false;
  }
  auto [rs, err] = Deserialize(sm->Bytes());
  if (err) {
    Diagnose("unmarshal sign failed");
    return false;
  }
  PkeyPtr key = MakeKey(
      nullptr, std::string_view(reinterpret_cast<const char*>(key_.data()),
                                key_.size()));
  // A key that could not be built skips the context, so the single null test below covers both
  // failures.
  PkeyCtxPtr vctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr)
                      : nullptr);
  if (vctx == nullptr || EVP_PKEY_verify_init(vctx.get()) != 1) return false;
  // The library wants exact DER; the re-encoding drops any trailing bytes.
  const std::string der = Serialize(rs.r, rs.s);
  const std::string e = crypto::Sm3Hash(msg);
  // Compared with 1 because the call can also return a negative value on error, which would count
  // as true in a plain test.
  return EVP_PKEY_verify(vctx.get(), U(der), der.size(), U(e), e.size()) == 1;
}

// ---- SignatureSM2 ----

bool SignatureSM2::Equals(const crypto::Signature& other) const {
  auto* o = dynamic_cast<const SignatureSM2*>(&other);
  // Compares stored bytes, so two encodings of the same r and s, such as one with trailing bytes,
  // are not equal.
  return o != nullptr && o->sig_ == sig_;
}

std::string SignatureSM2::String() const {
  return "/" + UpperHex(sig_) + ".../";
}

// ---- start-up ----

namespace {

void InitSm2() {
  crypto::Register(Name, std::make_shared<Driver>());
  crypto::RegisterType(Name, SM2);
}

// Ties the registration to its rank among the start-up steps; the name and type number are
// registered only once that step has run.
QUARNEL_INIT_STEP(kInitRankSm2, InitSm2);

}  // namespace

}  // namespace quarnel::sm2
