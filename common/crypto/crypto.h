// The signature scheme interfaces and their process-wide registry.
//
// Schemes register at start under a name and a type number ("secp256k1" 1,
// "ed25519" 2, "sm2" 3); callers find them with New(name) and GetName(ty).
// Keys and signatures are immutable values shared through shared_ptr.
#ifndef QUARNEL_COMMON_CRYPTO_CRYPTO_H_
#define QUARNEL_COMMON_CRYPTO_CRYPTO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace quarnel::crypto {

class PubKey;

// A scheme's signature object (not the transaction's Signature record).
class Signature {
 public:
  virtual ~Signature() = default;
  // A new copy of the signature's bytes.
  virtual std::string Bytes() const = 0;
  // True only for a signature of the same scheme with the same bytes.
  virtual bool Equals(const Signature& other) const = 0;
  virtual bool IsZero() const = 0;
  // "/" followed by the bytes in upper-case hex and ".../".
  virtual std::string String() const = 0;
  // The scheme's name; lets Equals tell schemes apart.
  virtual std::string_view Scheme() const = 0;
  // For a scheme's SignatureS wrapper, the wrapped signature; else null.
  virtual const Signature* Unwrap() const { return nullptr; }
};

// The forwarding part of each scheme's SignatureS wrapper: every signature
// operation goes to the wrapped signature (an empty wrapper answers as an
// empty signature). A scheme's wrapper adds only its Scheme().
class WrappedSignature : public Signature {
 public:
  explicit WrappedSignature(std::shared_ptr<const Signature> sig)
      : sig_(std::move(sig)) {}

  std::string Bytes() const override { return sig_ ? sig_->Bytes() : ""; }
  bool Equals(const Signature& other) const override {
    return sig_ != nullptr && sig_->Equals(other);
  }
  bool IsZero() const override { return sig_ == nullptr || sig_->IsZero(); }
  std::string String() const override {
    return sig_ ? sig_->String() : "/.../";
  }
  const Signature* Unwrap() const override { return sig_.get(); }

 private:
  std::shared_ptr<const Signature> sig_;
};

class PubKey {
 public:
  virtual ~PubKey() = default;
  virtual std::string Bytes() const = 0;
  virtual bool Equals(const PubKey& other) const = 0;
  // The key's bytes as upper-case hex without prefix.
  virtual std::string KeyString() const = 0;
  virtual bool VerifyBytes(std::string_view msg,
                           const Signature& sig) const = 0;
  virtual std::string_view Scheme() const = 0;
};

using PubKeyPtr = std::shared_ptr<const PubKey>;
using SignaturePtr = std::shared_ptr<const Signature>;

// The method PubKey() hides the type of that name inside PrivKey and its
// subclasses; there write crypto::PubKey or PubKeyPtr.
class PrivKey {
 public:
  virtual ~PrivKey() = default;
  virtual std::string Bytes() const = 0;
  virtual bool Equals(const PrivKey& other) const = 0;
  virtual PubKeyPtr PubKey() const = 0;
  // The signature of msg; null or an empty signature (IsZero) when the key
  // cannot sign, which callers must check before using the result.
  virtual SignaturePtr Sign(std::string_view msg) const = 0;
  virtual std::string_view Scheme() const = 0;
};

using PrivKeyPtr = std::shared_ptr<const PrivKey>;

// A signature scheme.
class Crypto {
 public:
  virtual ~Crypto() = default;
  virtual Result<PrivKeyPtr> GenKey() const = 0;
  virtual Result<PrivKeyPtr> PrivKeyFromBytes(std::string_view b) const = 0;
  virtual Result<PubKeyPtr> PubKeyFromBytes(std::string_view b) const = 0;
  virtual Result<SignaturePtr> SignatureFromBytes(std::string_view b) const = 0;
};

// Registry. Register stops with "crypto: Register driver is nil" for a null
// scheme and "crypto: Register called twice for driver <name>" for a taken
// name; RegisterType stops with "crypto: Register(ty) called twice for
// driver <name>".
void Register(std::string_view name, std::shared_ptr<const Crypto> scheme);
void RegisterType(std::string_view name, int32_t ty);
// The name registered with the type number, or "unknown".
std::string GetName(int32_t ty);
// The scheme registered under name, or the error "unknown driver %q".
Result<std::shared_ptr<const Crypto>> New(std::string_view name);

// Hashes the schemes share.
std::string Sha256(std::string_view b);
std::string Sm3Hash(std::string_view b);

// n bytes from the process-wide random source (operating-system randomness
// XORed with an AES-256 counter-mode key stream). A failing operating-system
// source stops the program with "Panic on a Crisis" and the error's text.
std::string CRandBytes(size_t n);

// A signature that carries a certificate. Its encoding is ASN.1 DER: a
// SEQUENCE of two OCTET STRINGs, the signature first.
struct CertSignature {
  std::string signature;
  std::string cert;
};

std::string EncodeCertSignature(const CertSignature& cs);
// Decodes the DER form. Bytes after the SEQUENCE are ignored; anything else
// that is not exactly a SEQUENCE of two OCTET STRINGs in DER is an error.
Result<CertSignature> DecodeCertSignature(std::string_view der);

}  // namespace quarnel::crypto

#endif  // QUARNEL_COMMON_CRYPTO_CRYPTO_H_
