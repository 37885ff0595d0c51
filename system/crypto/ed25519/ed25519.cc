/*
 * Implements key generation, signing and verification for Ed25519 on top of OpenSSL's EVP
 * interface. The driver turns raw bytes into key and signature objects; private keys all pass
 * through FromSeed, which derives the public half, so the two halves always match. Signing reloads
 * the seed into a library key on each call. Verification unwraps the signature, checks the range
 * of S, reduces it and only then asks the library. A start-up step registers the driver under its
 * name and type number.
 */
#include "system/crypto/ed25519/ed25519.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "base/init.h"
#include "base/stop.h"
#include "common/hex.h"

namespace quarnel::ed25519 {
namespace {

constexpr size_t kSeedSize = 32;

const Error ErrInvalidPrivKey = NewError("invalid priv key byte");
const Error ErrInvalidPubKey = NewError("invalid pub key byte");

// The group order L = 2^252 + 27742317777372353535851937790883648493,
// little-endian.
constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Lets unique_ptr release the library object on every return path, including the early ones after
// a failed call.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL wants a real pointer even for an empty message.
const unsigned char* MsgData(std::string_view msg) {
  static const unsigned char kEmpty = 0;
  return msg.empty() ? &kEmpty
                     : reinterpret_cast<const unsigned char*>(msg.data());
}

std::string UpperHex(const uint8_t* b, size_t n) {
  return common::UpperHex(
      std::string_view(reinterpret_cast<const char*>(b), n));
}

// Loads the seed as a raw private key and lets the library compute the matching public key. The
// seed must point to at least 32 readable bytes, as no length is passed in.
std::array<uint8_t, kPubKeySize> PublicFromSeed(const uint8_t* seed) {
  PkeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, kSeedSize));
  std::array<uint8_t, kPubKeySize> pub{};
  // Goes in as the room available and comes back as the number of bytes written, which is why it
  // is compared again below.
  size_t len = pub.size();
  if (key == nullptr ||
      EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 ||
      len != pub.size()) {
    Panic("ed25519: cannot derive public key");
  }
  return pub;
}

// s (little-endian, below 2^253 < 2L) reduced modulo L: at most one
// subtraction.
void ReduceScalar(uint8_t* s) {
  // Compares from the most significant byte down; the first difference decides. A top byte of 0x0b
  // is below 0x10, so s is left alone, while 0x1b leads to the subtraction. When all bytes are
  // equal the loop runs out and s becomes 0.
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) {
      if (s[i] < kOrder[i]) return;
      break;
    }
  }
  int borrow = 0;
  for (int i = 0; i < 32; ++i) {
    // Bytewise subtraction from the low end with a borrow. With s[0] = 0x4c and kOrder[0] = 0xed,
    // v is 76 - 237 = -161, so 95 (0x5f) is stored and 1 is borrowed from the next byte.
    int v = s[i] - kOrder[i] - borrow;
    borrow = v < 0;
    s[i] = static_cast<uint8_t>(v + (borrow ? 256 : 0));
  }
}

// Expects S already reduced. A key the library cannot load, a failed allocation and a mismatch all
// give false, so callers cannot tell them apart.
bool LibraryVerify(const std::array<uint8_t, kPubKeySize>& pub,
                   const std::array<uint8_t, kSignatureSize>& sig,
                   std::string_view msg) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(),
                                          pub.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; the library refuses a
  // digest chosen by the caller.
  if (key == nullptr || ctx == nullptr ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) !=
          1) {
    return false;
  }
  // The call returns 1 for a match and 0 or a negative number otherwise, so a plain truth test
  // would accept error codes.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), MsgData(msg),
                          msg.size()) == 1;
}

}  // namespace

// ---- Driver ----

Result<crypto::PrivKeyPtr> Driver::GenKey() const {
  return {PrivKeyEd25519::FromSeed(crypto::CRandBytes(kSeedSize)), nullptr};
}

Result<crypto::PrivKeyPtr> Driver::PrivKeyFromBytes(std::string_view b) const {
  if (b.size() != kPrivKeySize) return {nullptr, ErrInvalidPrivKey};
  return {PrivKeyEd25519::FromSeed(b.substr(0, kSeedSize)), nullptr};
}

Result<crypto::PubKeyPtr> Driver::PubKeyFromBytes(std::string_view b) const {
  if (b.size() != kPubKeySize) return {nullptr, ErrInvalidPubKey};
  std::array<uint8_t, kPubKeySize> key;
  std::memcpy(key.data(), b.data(), key.size());
  return {std::make_shared<PubKeyEd25519>(key), nullptr};
}

Result<crypto::SignaturePtr> Driver::SignatureFromBytes(
    std::string_view b) const {
  std::array<uint8_t, kSignatureSize> sig{};
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!b.empty()) {
    // The cap keeps long input inside the array. Ten bytes of input fill sig[0] to sig[9] and
    // leave 54 zeros.
    std::memcpy(sig.data(), b.data(), std::min(b.size(), sig.size()));
  }
  return {std::make_shared<SignatureEd25519>(sig), nullptr};
}

// ---- PrivKeyEd25519 ----

std::shared_ptr<const PrivKeyEd25519> PrivKeyEd25519::FromSeed(
    std::string_view seed) {
  // The copy below reads 32 bytes whatever the view's length, so a shorter seed must stop here.
  if (seed.size() != kSeedSize) Panic("ed25519: seed must be 32 bytes");
  std::array<uint8_t, kPrivKeySize> key;
  std::memcpy(key.data(), seed.data(), kSeedSize);
  auto pub = PublicFromSeed(key.data());
  std::copy(pub.begin(), pub.end(), key.begin() + kSeedSize);
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<const PrivKeyEd25519>(new PrivKeyEd25519(key));
}

std::string PrivKeyEd25519::Bytes() const {
  // The first 32 bytes returned are the seed itself, so the result is as secret as the key.
  return std::string(reinterpret_cast<const char*>(key_.data()), key_.size());
}

bool PrivKeyEd25519::Equals(const crypto::PrivKey& other) const {
  auto* o = dynamic_cast<const PrivKeyEd25519*>(&other);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing tells nothing about the
  // secret key. A key of another class is unequal before any bytes are compared.
  return o != nullptr &&
         CRYPTO_memcmp(o->key_.data(), key_.data(), key_.size()) == 0;
}

crypto::PubKeyPtr PrivKeyEd25519::PubKey() const {
  return std::make_shared<PubKeyEd25519>(PublicFromSeed(key_.data()));
}

// Uses only the first 32 bytes of key_; the library derives the public key it needs from them.
crypto::SignaturePtr PrivKeyEd25519::Sign(std::string_view msg) const {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           key_.data(), kSeedSize));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::array<uint8_t, kSignatureSize> sig{};
  size_t len = sig.size();
  if (key == nullptr || ctx == nullptr ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) !=
          1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, MsgData(msg), msg.size()) !=
          1 ||
      len != sig.size()) {
    // Only an allocation failure inside the library gets here.
    Panic("ed25519: signing failed");
  }
  return std::make_shared<SignatureEd25519>(sig);
}

// ---- PubKeyEd25519 ----

std::string PubKeyEd25519::Bytes() const {
  return std::string(reinterpret_cast<const char*>(key_.data()), key_.size());
}

bool PubKeyEd25519::Equals(const crypto::PubKey& other) const {
  auto* o = dynamic_cast<const PubKeyEd25519*>(&other);
  return o != nullptr && o->key_ == key_;
}

std::string PubKeyEd25519::KeyString() const {
  return UpperHex(key_.data(), key_.size());
}

// Tells signatures apart by class, not by scheme name or bytes. The range check masks the top byte
// of S: 0x1b & 0xE0 is 0 and goes on, 0x2b & 0xE0 is 0x20 and is refused.
bool PubKeyEd25519::VerifyBytes(std::string_view msg,
                                const crypto::Signature& sig) const {
  const crypto::Signature* s = &sig;
  if (auto* w = dynamic_cast<const SignatureS*>(s)) s = w->Unwrap();
  // A wrapper around nothing leaves s null here; dynamic_cast of a null pointer gives null, so the
  // answer is false.
  auto* e = dynamic_cast<const SignatureEd25519*>(s);
  if (e == nullptr) return false;
  // A copy, because the reduction below writes into it while the caller's signature has to stay as
  // it was.
  std::array<uint8_t, kSignatureSize> b = e->raw();
  // S is refused only when it reaches 2^253. OpenSSL refuses any S >= L, so
  // it gets S mod L instead: S·B is the same point, and S itself is not
  // hashed, so the outcome is unchanged.
  if (b[63] & 0xE0) return false;
  // S starts after the 32 bytes of R. The range check must come first: a single subtraction is
  // enough only below 2^253.
  ReduceScalar(b.data() + 32);
  return LibraryVerify(key_, b, msg);
}

// ---- SignatureEd25519 ----

std::string SignatureEd25519::Bytes() const {
  return std::string(reinterpret_cast<const char*>(sig_.data()), sig_.size());
}

bool SignatureEd25519::Equals(const crypto::Signature& other) const {
  auto* o = dynamic_cast<const SignatureEd25519*>(&other);
  return o != nullptr && o->sig_ == sig_;
}

std::string SignatureEd25519::String() const {
  // All 128 hex digits are printed; the dots do not stand for omitted bytes.
  return "/" + UpperHex(sig_.data(), sig_.size()) + ".../";
}

// ---- start-up ----

namespace {

void InitEd25519() {
  crypto::Register(Name, std::make_shared<Driver>());
  crypto::RegisterType(Name, ED25519);
}

QUARNEL_INIT_STEP(kInitRankEd25519, InitEd25519);

}  // namespace

}  // namespace quarnel::ed25519
