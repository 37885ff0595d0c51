/*
 * Turns byte strings into hex text and back, and computes two composite digests that both begin
 * with a SHA-256 pass. The hex writers share AppendHex and differ in digit table and prefix, while
 * the reader gathers its bytes and a possible error in one Result. Digest algorithms are fetched
 * from OpenSSL on first use and kept in one process-wide object that later hashing calls reuse.
 */
#include "common/hex.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ripemd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "base/stop.h"

namespace quarnel::common {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Appends after whatever out already holds, which is how ToHex keeps its prefix. Byte 0xab gives
// indexes 10 and 11, so "ab".
void AppendHex(std::string_view b, const char* digits, std::string* out) {
  size_t at = out->size();
  out->resize(at + 2 * b.size());
  for (size_t i = 0; i < b.size(); ++i) {
    // Where char is signed, a byte of 0x80 or above would be negative without this cast, and the
    // shift would give a negative index.
    auto c = static_cast<unsigned char>(b[i]);
    (*out)[at + 2 * i] = digits[c >> 4];
    (*out)[at + 2 * i + 1] = digits[c & 0x0f];
  }
}

int HexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names the offending byte as U+XXXX followed by the character in single
// quotes when it is printable.
Error InvalidByte(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) {
    return Errorf("encoding/hex: invalid byte: U+{:04X} '{}'", c,
                  static_cast<char>(c));
  }
  return Errorf("encoding/hex: invalid byte: U+{:04X}", c);
}

// SHA-256 comes from the default provider. RIPEMD-160 is there too from
// OpenSSL 3.0.7 on; older 3.0 releases keep it only in the legacy provider,
// which is loaded into a library context of our own so the process default
// is left as it is.
struct Digests {
  EVP_MD* sha256 = nullptr;
  EVP_MD* ripemd160 = nullptr;

  Digests() {
    sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    ripemd160 = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    if (ripemd160 == nullptr) {
      // Loading a provider explicitly turns off the automatic default one in that context, hence
      // both loads. The context is kept because the fetched digest depends on it. A digest still
      // null afterwards is tolerated, since RimpHash has a fallback.
      OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
      if (ctx != nullptr && OSSL_PROVIDER_load(ctx, "legacy") != nullptr &&
          OSSL_PROVIDER_load(ctx, "default") != nullptr) {
        ripemd160 = EVP_MD_fetch(ctx, "RIPEMD160", nullptr);
      }
    }
    if (sha256 == nullptr) Panic("common: SHA-256 is not available");
  }
};

const Digests& GetDigests() {
  // Built once even if threads race to the first call, and never deleted, so it stays usable
  // during static destruction.
  static const Digests* const d = new Digests();
  return *d;
}

// out must have room for the full digest: 32 bytes for SHA-256, 20 for RIPEMD-160.
void Digest(const EVP_MD* md, const void* data, size_t n, unsigned char* out) {
  unsigned int len = 0;
  if (EVP_Digest(data, n, out, &len, md, nullptr) != 1) {
    Panic("common: digest failed");
  }
}

void Sha256(std::string_view b, unsigned char out[32]) {
  Digest(GetDigests().sha256, b.data(), b.size(), out);
}

}  // namespace

std::string ToHex(std::string_view b) {
  if (b.empty()) return std::string();
  std::string out = "0x";
  AppendHex(b, kDigits, &out);
  return out;
}

std::string PlainHex(std::string_view b) {
  std::string out;
  AppendHex(b, kDigits, &out);
  return out;
}

std::string UpperHex(std::string_view b) {
  std::string out;
  AppendHex(b, kUpperDigits, &out);
  return out;
}

Result<std::string> FromHex(std::string_view s) {
  Result<std::string> r;
  if (s.size() < 2) return r;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  std::string digits;
  // s is repointed at digits, which must therefore outlive the loop below. "0x1" becomes "01" and
  // decodes to 0x01.
  if (s.size() % 2 == 1) {
    digits.reserve(s.size() + 1);
    digits.push_back('0');
    digits.append(s);
    s = digits;
  }
  r.value.reserve(s.size() / 2);
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    auto a = static_cast<unsigned char>(s[i]);
    auto b = static_cast<unsigned char>(s[i + 1]);
    int hi = HexVal(a);
    if (hi < 0) {
      r.err = InvalidByte(a);
      return r;
    }
    int lo = HexVal(b);
    if (lo < 0) {
      r.err = InvalidByte(b);
      return r;
    }
    r.value.push_back(static_cast<char>(hi << 4 | lo));
  }
  return r;
}

std::string Sha2Sum(std::string_view b) {
  unsigned char first[32];
  Sha256(b, first);
  std::string out(32, '\0');
  Digest(GetDigests().sha256, first, sizeof first,
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

void RimpHash(std::string_view b, std::string* out) {
  unsigned char first[32];
  Sha256(b, first);
  unsigned char h[20];
  const EVP_MD* md = GetDigests().ripemd160;
  if (md != nullptr) {
    Digest(md, first, sizeof first, h);
  } else {
    // Last resort for builds without any provider that has it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RIPEMD160(first, sizeof first, h);
#pragma GCC diagnostic pop
  }
  // The size of out sets the count, so an empty out receives nothing.
  std::copy_n(h, std::min<size_t>(out->size(), sizeof h), out->begin());
}

}  // namespace quarnel::common
