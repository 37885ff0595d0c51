// The SM2 signature scheme ("sm2", type 3) on the recommended 256-bit curve,
// with SM3 digests: 32-byte private keys, 65-byte uncompressed public keys
// and DER signatures over SM3(message). No user-identity (Z) value is
// hashed in front of the message.
//
// Verification writes a short diagnostic to standard output when the
// signature object, the public key or the DER bytes cannot be read.
#ifndef QUARNEL_SYSTEM_CRYPTO_SM2_SM2_H_
#define QUARNEL_SYSTEM_CRYPTO_SM2_SM2_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "common/crypto/crypto.h"

namespace quarnel::sm2 {

inline constexpr std::string_view Name = "sm2";
inline constexpr int32_t SM2 = 3;

inline constexpr size_t kPrivKeySize = 32;
inline constexpr size_t kPubKeySize = 65;

class Driver : public crypto::Crypto {
 public:
  // 32 bytes of the process random source, used as they are.
  Result<crypto::PrivKeyPtr> GenKey() const override;
  // Exactly 32 bytes, else "invalid priv key byte". The value is not
  // examined.
  Result<crypto::PrivKeyPtr> PrivKeyFromBytes(
      std::string_view b) const override;
  // Exactly 65 bytes, else "invalid pub key byte". The point is not examined
  // here; a bad point fails every verification.
  Result<crypto::PubKeyPtr> PubKeyFromBytes(std::string_view b) const override;
  // Never fails. A certificate signature (DER SEQUENCE of two OCTET STRINGs)
  // with a non-empty certificate gives its inner signature; anything else is
  // taken as it stands.
  Result<crypto::SignaturePtr> SignatureFromBytes(
      std::string_view b) const override;
};

// The private scalar d, 32 bytes big-endian.
//
// d is used reduced by the group order. A value that is 0 or N-1 modulo N
// cannot sign (0 has no public point, N-1 has no (1+d)^-1): Sign gives null.
class PrivKeySM2 : public crypto::PrivKey {
 public:
  explicit PrivKeySM2(const std::array<uint8_t, kPrivKeySize>& key)
      : key_(key) {}

  std::string Bytes() const override;
  bool Equals(const crypto::PrivKey& other) const override;
  // The 65-byte point d·G, computed anew on each call (65 bytes 0x04 then
  // zeros for the point at infinity).
  crypto::PubKeyPtr PubKey() const override;
  // DER signature over SM3(msg) with a fresh random nonce; null when the
  // signing step fails.
  crypto::SignaturePtr Sign(std::string_view msg) const override;
  std::string_view Scheme() const override { return Name; }
  // Never shows the key.
  std::string String() const { return "PrivKeySM2{*****}"; }

 private:
  std::array<uint8_t, kPrivKeySize> key_;
};

class PubKeySM2 : public crypto::PubKey {
 public:
  explicit PubKeySM2(const std::array<uint8_t, kPubKeySize>& key) : key_(key) {}

  std::string Bytes() const override;
  bool Equals(const crypto::PubKey& other) const override;
  std::string KeyString() const override;
  // Accepts this scheme's SignatureSM2, or one wrapped once in its
  // SignatureS. Only the uncompressed form (first byte 0x04) of the key is
  // accepted. Diagnostics on standard output: "convert failed\n" for another
  // kind of signature, "parse pubkey failed\n" for a key that is not a curve
  // point, "unmarshal sign failed" (no line end) for bad DER.
  bool VerifyBytes(std::string_view msg,
                   const crypto::Signature& sig) const override;
  std::string_view Scheme() const override { return Name; }
  // "PubKeySM2{" + 130 upper-case hex digits + "}".
  std::string String() const;

 private:
  std::array<uint8_t, kPubKeySize> key_;
};

// Signature bytes, normally DER; any length.
class SignatureSM2 : public crypto::Signature {
 public:
  explicit SignatureSM2(std::string_view b) : sig_(b) {}

  std::string Bytes() const override { return sig_; }
  // True only for an unwrapped SignatureSM2 with the same bytes.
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

// ---- byte forms ----

// r and s of a signature as big-endian numbers without leading zero bytes.
struct RS {
  std::string r;
  std::string s;
};

// DER of (r, s): 0x30, length, 0x02, len(r), r, 0x02, len(s), s, with r and
// s in the form of CanonicalizeInt. r and s are big-endian numbers below
// 2^256.
std::string Serialize(std::string_view r, std::string_view s);
// The strict DER reading of a signature; r and s must lie in [1, N-1].
// Bytes after the sequence are ignored.
Result<RS> Deserialize(std::string_view sig);
// Minimal big-endian bytes of a number: 0x00 for zero, and a 0x00 in front
// when the first byte has its top bit set.
std::string CanonicalizeInt(std::string_view be);
// 0x04, then x and y padded to 32 bytes each.
std::string SerializePublicKey(std::string_view x, std::string_view y);
// d padded to 32 bytes.
std::string SerializePrivateKey(std::string_view d);
// Appends size - src.size() zero bytes, then src, to dst.
void PaddedAppend(size_t size, std::string* dst, std::string_view src);

}  // namespace quarnel::sm2

#endif  // QUARNEL_SYSTEM_CRYPTO_SM2_SM2_H_
