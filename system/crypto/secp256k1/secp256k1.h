// ECDSA over secp256k1 with SHA-256 digests, deterministic nonces, low-S
// DER signatures: the system's default signature scheme.
//
// Registered at start as "secp256k1", type 1. The three schemes register in
// this order, each from its own library:
//   kInitRankEd25519    "ed25519"   2  system/crypto/ed25519
//   kInitRankSecp256k1  "secp256k1" 1  system/crypto/secp256k1 (this one)
//   kInitRankSm2        "sm2"       3  system/crypto/sm2
#ifndef QUARNEL_SYSTEM_CRYPTO_SECP256K1_SECP256K1_H_
#define QUARNEL_SYSTEM_CRYPTO_SECP256K1_SECP256K1_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/crypto/crypto.h"

namespace quarnel::secp256k1 {

inline constexpr std::string_view Name = "secp256k1";
inline constexpr int32_t SECP256K1 = 1;

inline constexpr size_t kPrivKeySize = 32;
inline constexpr size_t kPubKeySize = 33;

// The scheme.
class Driver : public crypto::Crypto {
 public:
  // 32 bytes from the random source, used as they are.
  Result<crypto::PrivKeyPtr> GenKey() const override;
  // Exactly 32 bytes, else "invalid priv key byte". The value is not
  // examined.
  Result<crypto::PrivKeyPtr> PrivKeyFromBytes(
      std::string_view b) const override;
  // Exactly 33 bytes, else "invalid pub key byte". The point is not
  // examined; a bad point fails every verification.
  Result<crypto::PubKeyPtr> PubKeyFromBytes(std::string_view b) const override;
  // Any bytes, unchecked; never an error.
  Result<crypto::SignaturePtr> SignatureFromBytes(
      std::string_view b) const override;
};

// A private scalar, 32 bytes big-endian.
//
// A value not below the group order is used reduced by it. A value that is
// zero (or the order itself) has no public key: PubKey gives 33 zero bytes,
// which no verification accepts, and Sign gives an empty signature.
class PrivKeySecp256k1 : public crypto::PrivKey {
 public:
  explicit PrivKeySecp256k1(std::string_view b);  // b holds 32 bytes

  std::string Bytes() const override { return key_; }
  bool Equals(const crypto::PrivKey& other) const override;
  crypto::PubKeyPtr PubKey() const override;
  // DER signature of SHA-256(msg); the same key and message always give the
  // same bytes.
  crypto::SignaturePtr Sign(std::string_view msg) const override;
  std::string_view Scheme() const override { return Name; }
  // Never shows the key.
  std::string String() const { return "PrivKeySecp256k1{*****}"; }

 private:
  std::string key_;
};

// A public point in the 33-byte compressed form.
class PubKeySecp256k1 : public crypto::PubKey {
 public:
  explicit PubKeySecp256k1(std::string_view b);  // b holds 33 bytes

  std::string Bytes() const override { return key_; }
  bool Equals(const crypto::PubKey& other) const override;
  std::string KeyString() const override;
  // Accepts this scheme's SignatureSecp256k1, or one wrapped once in its
  // SignatureS. The DER reading tolerates bytes after the sequence and high
  // S values.
  bool VerifyBytes(std::string_view msg,
                   const crypto::Signature& sig) const override;
  std::string_view Scheme() const override { return Name; }
  // "PubKeySecp256k1{" + 66 upper-case hex digits + "}".
  std::string String() const;

 private:
  std::string key_;
};

// Signature bytes, normally DER; any length.
class SignatureSecp256k1 : public crypto::Signature {
 public:
  explicit SignatureSecp256k1(std::string_view b) : sig_(b) {}

  std::string Bytes() const override { return sig_; }
  // True only for an unwrapped SignatureSecp256k1 with the same bytes.
  bool Equals(const crypto::Signature& other) const override;
  bool IsZero() const override { return sig_.empty(); }
  std::string String() const override;
  std::string_view Scheme() const override { return Name; }

 private:
  std::string sig_;
};

// This scheme's wrapper: forwards the signature operations to the wrapped
// signature.
class SignatureS : public crypto::WrappedSignature {
 public:
  using WrappedSignature::WrappedSignature;
  std::string_view Scheme() const override { return Name; }
};

}  // namespace quarnel::secp256k1

#endif  // QUARNEL_SYSTEM_CRYPTO_SECP256K1_SECP256K1_H_
