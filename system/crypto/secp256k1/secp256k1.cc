#include "system/crypto/secp256k1/secp256k1.h"

#include <secp256k1.h>

#include <cstring>
#include <memory>

#include "base/init.h"
#include "base/stop.h"
#include "common/hex.h"

namespace quarnel::secp256k1 {
namespace {

// The group order N, big-endian.
constexpr unsigned char kOrder[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
    0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

const Error ErrPrivKeyByte = NewError("invalid priv key byte");
const Error ErrPubKeyByte = NewError("invalid pub key byte");

// One context for the process. It is only read after creation, which the
// library allows from any number of threads at once.
const secp256k1_context* Context() {
  static const secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (c == nullptr) Panic("secp256k1: cannot create context");
    // Blinds the signing computation against side channels.
    std::string seed = crypto::CRandBytes(32);
    if (secp256k1_context_randomize(
            c, reinterpret_cast<const unsigned char*>(seed.data())) != 1) {
      Panic("secp256k1: cannot randomize context");
    }
    return c;
  }();
  return ctx;
}

using common::UpperHex;

const unsigned char* U8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// -1, 0 or 1 as a is below, equal to or above the group order.
int CompareOrder(const unsigned char a[32]) {
  return std::memcmp(a, kOrder, 32);
}

bool IsZero32(const unsigned char a[32]) {
  for (int i = 0; i < 32; ++i) {
    if (a[i] != 0) return false;
  }
  return true;
}

// The scalar of a key: its bytes reduced modulo N (one subtraction is
// enough, since 2^256 < 2N). False when the scalar is zero.
bool Scalar(std::string_view key, unsigned char out[32]) {
  std::memcpy(out, key.data(), 32);
  if (CompareOrder(out) >= 0) {
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
      int d = out[i] - kOrder[i] - borrow;
      borrow = d < 0;
      out[i] = static_cast<unsigned char>(d + (borrow ? 256 : 0));
    }
  }
  return !IsZero32(out);
}

// Reads one DER INTEGER body of len bytes at p into a 32-byte big-endian
// number. It must be non-negative, minimally encoded, and in [1, N).
bool ReadInteger(const unsigned char* p, size_t len, unsigned char out[32]) {
  if (p[0] & 0x80) return false;
  if (len > 1 && p[0] == 0x00 && !(p[1] & 0x80)) return false;
  while (len > 0 && *p == 0) {
    ++p;
    --len;
  }
  if (len == 0 || len > 32) return false;
  std::memset(out, 0, 32);
  std::memcpy(out + 32 - len, p, len);
  return CompareOrder(out) < 0;
}

// Parses a DER signature into r||s. Bytes after the sequence's stated length
// are ignored; high S is left as it is.
bool ParseDer(std::string_view sig, unsigned char rs[64]) {
  const size_t n = sig.size();
  const unsigned char* b = U8(sig);
  if (n < 8 || b[0] != 0x30) return false;
  const size_t total = (b[1] + 2) & 0xff;
  if (total < 8 || total > n) return false;
  if (b[2] != 0x02) return false;
  const size_t rlen = b[3];
  if (rlen < 1 || rlen > total - 7) return false;
  const unsigned char* r = b + 4;
  if (b[4 + rlen] != 0x02) return false;
  const size_t slen = b[5 + rlen];
  if (slen < 1 || slen > total - 6 - rlen) return false;
  const unsigned char* s = b + 6 + rlen;
  if (6 + rlen + slen != total) return false;
  return ReadInteger(r, rlen, rs) && ReadInteger(s, slen, rs + 32);
}

const SignatureSecp256k1* AsSignature(const crypto::Signature& sig) {
  const crypto::Signature* s = &sig;
  if (const auto* w = dynamic_cast<const SignatureS*>(s)) {
    s = w->Unwrap();
    if (s == nullptr) return nullptr;
  }
  return dynamic_cast<const SignatureSecp256k1*>(s);
}

void RegisterScheme() {
  crypto::Register(Name, std::make_shared<Driver>());
  crypto::RegisterType(Name, SECP256K1);
}
QUARNEL_INIT_STEP(kInitRankSecp256k1, RegisterScheme);

}  // namespace

// ---- Driver ---------------------------------------------------------------

Result<crypto::PrivKeyPtr> Driver::GenKey() const {
  return {std::make_shared<PrivKeySecp256k1>(crypto::CRandBytes(kPrivKeySize)),
          nullptr};
}

Result<crypto::PrivKeyPtr> Driver::PrivKeyFromBytes(std::string_view b) const {
  if (b.size() != kPrivKeySize) return {nullptr, ErrPrivKeyByte};
  return {std::make_shared<PrivKeySecp256k1>(b), nullptr};
}

Result<crypto::PubKeyPtr> Driver::PubKeyFromBytes(std::string_view b) const {
  if (b.size() != kPubKeySize) return {nullptr, ErrPubKeyByte};
  return {std::make_shared<PubKeySecp256k1>(b), nullptr};
}

Result<crypto::SignaturePtr> Driver::SignatureFromBytes(
    std::string_view b) const {
  return {std::make_shared<SignatureSecp256k1>(b), nullptr};
}

// ---- PrivKeySecp256k1 -----------------------------------------------------

PrivKeySecp256k1::PrivKeySecp256k1(std::string_view b) : key_(b) {
  if (key_.size() != kPrivKeySize) {
    Panic("secp256k1: private key must hold 32 bytes");
  }
}

bool PrivKeySecp256k1::Equals(const crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKeySecp256k1*>(&other);
  return o != nullptr && o->key_ == key_;
}

crypto::PubKeyPtr PrivKeySecp256k1::PubKey() const {
  unsigned char d[32];
  unsigned char out[kPubKeySize] = {0};
  secp256k1_pubkey pub;
  if (Scalar(key_, d) && secp256k1_ec_pubkey_create(Context(), &pub, d) == 1) {
    size_t len = sizeof out;
    secp256k1_ec_pubkey_serialize(Context(), out, &len, &pub,
                                  SECP256K1_EC_COMPRESSED);
  }
  std::memset(d, 0, sizeof d);
  return std::make_shared<PubKeySecp256k1>(
      std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

crypto::SignaturePtr PrivKeySecp256k1::Sign(std::string_view msg) const {
  unsigned char d[32];
  if (!Scalar(key_, d)) return std::make_shared<SignatureSecp256k1>("");
  const std::string e = crypto::Sha256(msg);
  secp256k1_ecdsa_signature sig;
  // The default nonce function is RFC 6979 with HMAC-SHA-256, and the
  // library always gives the low S.
  int ok = secp256k1_ecdsa_sign(Context(), &sig, U8(e), d, nullptr, nullptr);
  std::memset(d, 0, sizeof d);
  if (ok != 1) Panic("Error signing secp256k1invalid private key");
  unsigned char der[72];
  size_t len = sizeof der;
  secp256k1_ecdsa_signature_serialize_der(Context(), der, &len, &sig);
  return std::make_shared<SignatureSecp256k1>(
      std::string_view(reinterpret_cast<const char*>(der), len));
}

// ---- PubKeySecp256k1 ------------------------------------------------------

PubKeySecp256k1::PubKeySecp256k1(std::string_view b) : key_(b) {
  if (key_.size() != kPubKeySize) {
    Panic("secp256k1: public key must hold 33 bytes");
  }
}

bool PubKeySecp256k1::Equals(const crypto::PubKey& other) const {
  const auto* o = dynamic_cast<const PubKeySecp256k1*>(&other);
  return o != nullptr && o->key_ == key_;
}

std::string PubKeySecp256k1::KeyString() const { return UpperHex(key_); }

std::string PubKeySecp256k1::String() const {
  return "PubKeySecp256k1{" + UpperHex(key_) + "}";
}

bool PubKeySecp256k1::VerifyBytes(std::string_view msg,
                                  const crypto::Signature& sig) const {
  const SignatureSecp256k1* s = AsSignature(sig);
  if (s == nullptr) return false;
  secp256k1_pubkey pub;
  // Parsing the compressed form checks the prefix, X below p and that X has
  // a point on the curve.
  if (secp256k1_ec_pubkey_parse(Context(), &pub, U8(key_), key_.size()) != 1) {
    return false;
  }
  unsigned char rs[64];
  const std::string der = s->Bytes();
  if (!ParseDer(der, rs)) return false;
  secp256k1_ecdsa_signature esig;
  if (secp256k1_ecdsa_signature_parse_compact(Context(), &esig, rs) != 1) {
    return false;
  }
  // The library accepts only low S; a high S is as valid a signature.
  secp256k1_ecdsa_signature_normalize(Context(), &esig, &esig);
  const std::string e = crypto::Sha256(msg);
  return secp256k1_ecdsa_verify(Context(), &esig, U8(e), &pub) == 1;
}

// ---- signatures -----------------------------------------------------------

bool SignatureSecp256k1::Equals(const crypto::Signature& other) const {
  const auto* o = dynamic_cast<const SignatureSecp256k1*>(&other);
  return o != nullptr && o->sig_ == sig_;
}

std::string SignatureSecp256k1::String() const {
  return "/" + UpperHex(sig_) + ".../";
}

}  // namespace quarnel::secp256k1
