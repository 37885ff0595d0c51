// The Ed25519 signature scheme ("ed25519", type 2): pure Ed25519 over the
// raw message, with 64-byte private keys (seed, then public key), 32-byte
// public keys and 64-byte signatures (R, then little-endian S).
//
// Verification is deliberately more lenient than strict libraries: it
// refuses S only when one of its top three bits is set, so an S in [L, 2^253)
// still verifies, and keys of small order are not refused.
#ifndef QUARNEL_SYSTEM_CRYPTO_ED25519_ED25519_H_
#define QUARNEL_SYSTEM_CRYPTO_ED25519_ED25519_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/crypto/crypto.h"

namespace quarnel::ed25519 {

inline constexpr std::string_view Name = "ed25519";
inline constexpr int32_t ED25519 = 2;

inline constexpr size_t kPrivKeySize = 64;
inline constexpr size_t kPubKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

class Driver : public crypto::Crypto {
 public:
  // A key whose seed is 32 bytes of the process random source.
  Result<crypto::PrivKeyPtr> GenKey() const override;
  // Exactly 64 bytes, else "invalid priv key byte". Only the seed (the first
  // half) is taken; the public half is computed anew.
  Result<crypto::PrivKeyPtr> PrivKeyFromBytes(
      std::string_view b) const override;
  // Exactly 32 bytes, else "invalid pub key byte". The point is not checked.
  Result<crypto::PubKeyPtr> PubKeyFromBytes(std::string_view b) const override;
  // The first 64 bytes, zero-filled when shorter; never fails.
  Result<crypto::SignaturePtr> SignatureFromBytes(
      std::string_view b) const override;
};

class PrivKeyEd25519 : public crypto::PrivKey {
 public:
  // A key of the seed; the public half is derived from it.
  static std::shared_ptr<const PrivKeyEd25519> FromSeed(std::string_view seed);

  std::string Bytes() const override;
  bool Equals(const crypto::PrivKey& other) const override;
  // Computed from the seed, not read from the second half.
  crypto::PubKeyPtr PubKey() const override;
  // The signature of the message itself (no digest first); deterministic.
  crypto::SignaturePtr Sign(std::string_view msg) const override;
  std::string_view Scheme() const override { return Name; }

 private:
  explicit PrivKeyEd25519(const std::array<uint8_t, kPrivKeySize>& key)
      : key_(key) {}
  std::array<uint8_t, kPrivKeySize> key_;
};

class PubKeyEd25519 : public crypto::PubKey {
 public:
  explicit PubKeyEd25519(const std::array<uint8_t, kPubKeySize>& key)
      : key_(key) {}

  std::string Bytes() const override;
  bool Equals(const crypto::PubKey& other) const override;
  std::string KeyString() const override;
  bool VerifyBytes(std::string_view msg,
                   const crypto::Signature& sig) const override;
  std::string_view Scheme() const override { return Name; }

 private:
  std::array<uint8_t, kPubKeySize> key_;
};

class SignatureEd25519 : public crypto::Signature {
 public:
  explicit SignatureEd25519(const std::array<uint8_t, kSignatureSize>& sig)
      : sig_(sig) {}

  std::string Bytes() const override;
  // True only for an unwrapped SignatureEd25519 with the same bytes.
  bool Equals(const crypto::Signature& other) const override;
  // Always false: a signature of this scheme always has its 64 bytes.
  bool IsZero() const override { return false; }
  std::string String() const override;
  std::string_view Scheme() const override { return Name; }

  const std::array<uint8_t, kSignatureSize>& raw() const { return sig_; }

 private:
  std::array<uint8_t, kSignatureSize> sig_;
};

// This scheme's wrapper around a signature; VerifyBytes unwraps one level of
// it. Every operation forwards to the wrapped signature.
class SignatureS : public crypto::WrappedSignature {
 public:
  using WrappedSignature::WrappedSignature;
  std::string_view Scheme() const override { return Name; }
};

}  // namespace quarnel::ed25519

#endif  // QUARNEL_SYSTEM_CRYPTO_ED25519_ED25519_H_
