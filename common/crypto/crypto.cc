/*
 * Provides a registry of signature schemes, SHA-256 and SM3 digests, random bytes, and the DER
 * form of certificate signatures. Schemes and type numbers sit in two maps under one lock and are
 * registered separately by name. Random output starts as kernel randomness and is then encrypted
 * in place with a key stream whose key is mixed from further kernel randomness. DER encoding nests
 * two octet strings in a sequence, and decoding walks the same structure with one element reader.
 * Failures of digests or random sources panic, while bad input to lookup or decoding comes back as
 * an error.
 */
#include "common/crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/init.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "base/stop.h"

namespace quarnel::crypto {
namespace {

// ---- registry -------------------------------------------------------------

struct Registry {
  Mutex mu;
  // The transparent comparison lets a string_view be looked up without building a std::string.
  std::map<std::string, std::shared_ptr<const Crypto>, std::less<>> drivers
      QUARNEL_GUARDED_BY(mu);
  std::map<std::string, int32_t, std::less<>> types QUARNEL_GUARDED_BY(mu);
};

Registry& GetRegistry() {
  static auto* r = new Registry();
  return *r;
}

// ---- hashes ---------------------------------------------------------------

const EVP_MD* FetchDigest(const char* name) {
  // The fetched digest is never released; callers keep it in a function-local static, so each use
  // site fetches once.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) Panicf("crypto: digest {} is not available", name);
  return md;
}

// Serves only digests of exactly 32 bytes, which SHA-256 and SM3 both produce; another size
// panics.
std::string Digest(const EVP_MD* md, std::string_view b) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(b.data(), b.size(), reinterpret_cast<unsigned char*>(&out[0]),
                 &len, md, nullptr) != 1 ||
      len != 32) {
    Panic("crypto: digest failed");
  }
  return out;
}

// ---- random source --------------------------------------------------------

std::string OpenSSLErrorText() {
  // Takes the oldest entry off this thread's OpenSSL error queue, so a second call reports the
  // next one.
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Fills buf from the kernel's random source; the error text on failure.
bool OsRandom(unsigned char* buf, size_t n, std::string* err) {
  while (n > 0) {
    // May be interrupted by a signal or return fewer bytes than asked, hence the retry on EINTR
    // and the advance by got.
    ssize_t got = getrandom(buf, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      *err = std::strerror(errno);
      return false;
    }
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::string RandBytes(size_t n) {
  std::string out(n, '\0');
  std::string err;
  if (!OsRandom(reinterpret_cast<unsigned char*>(out.data()), n, &err)) {
    Panic("Panic on a Crisis" + err);
  }
  return out;
}

// dst may be the same array as a or b, since each byte is read before it is written; MixLocked
// relies on this.
void XorBytes32(unsigned char* dst, const unsigned char* a,
                const unsigned char* b) {
  for (int i = 0; i < 32; ++i) dst[i] = a[i] ^ b[i];
}

// Operating-system randomness XORed with an AES-256-CTR key stream, so the
// output stays unpredictable even if one of the two were weak.
class RandInfo {
 public:
  RandInfo() { std::memset(seed_, 0, sizeof seed_); }

  void MixEntropy(std::string_view input) {
    MutexLock lock(mu_);
    MixLocked(input);
  }

  void Read(unsigned char* buf, size_t n) {
    MutexLock lock(mu_);
    // Covers a Read that comes before the start-up step has mixed anything in.
    if (ctx_ == nullptr) MixLocked(RandBytes(32));
    std::string err;
    if (!OsRandom(buf, n, &err)) Panic("Panic on a Crisis" + err);
    // In counter mode, encrypting the buffer in place XORs it with the next
    // n bytes of the key stream, which continues across calls.
    size_t done = 0;
    while (done < n) {
      // EVP_EncryptUpdate takes an int length, so large requests go through in pieces of at most
      // 2^30 bytes.
      int chunk = static_cast<int>(std::min<size_t>(n - done, 1 << 30));
      int outl = 0;
      if (EVP_EncryptUpdate(ctx_, buf + done, &outl, buf + done, chunk) != 1) {
        Panic("Error creating AES256 cipher: " + OpenSSLErrorText());
      }
      done += static_cast<size_t>(chunk);
    }
  }

 private:
  // Folds the hash of input into the seed and restarts the key stream from the new seed and a
  // fresh IV. The seed accumulates, so earlier entropy still counts after later calls. The caller
  // holds mu_, because Read uses the same context.
  void MixLocked(std::string_view input) QUARNEL_REQUIRES(mu_) {
    unsigned char hash[32];
    unsigned int len = 0;
    static const EVP_MD* sha256 = FetchDigest("SHA256");
    if (EVP_Digest(input.data(), input.size(), hash, &len, sha256, nullptr) !=
        1) {
      Panic("crypto: digest failed");
    }
    XorBytes32(seed_, seed_, hash);
    std::string iv = RandBytes(16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr ||
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, seed_,
                           reinterpret_cast<const unsigned char*>(iv.data())) !=
            1) {
      EVP_CIPHER_CTX_free(ctx);
      Panic("Error creating AES256 cipher: " + OpenSSLErrorText());
    }
    // The old context is released only once the new one is ready. On the first call ctx_ is null,
    // which OpenSSL accepts here.
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = ctx;
  }

  Mutex mu_;
  unsigned char seed_[32] QUARNEL_GUARDED_BY(mu_);
  EVP_CIPHER_CTX* ctx_ QUARNEL_GUARDED_BY(mu_) = nullptr;
};

RandInfo& GRandInfo() {
  static auto* r = new RandInfo();
  return *r;
}

void InitRandom() { GRandInfo().MixEntropy(RandBytes(32)); }
QUARNEL_INIT_STEP(kInitRankCryptoRandom, InitRandom);

// ---- DER of CertSignature -------------------------------------------------

void AppendLength(std::string* out, size_t n) {
  if (n < 0x80) {
    out->push_back(static_cast<char>(n));
    return;
  }
  unsigned char tmp[sizeof(size_t)];
  int k = 0;
  // Collects the bytes from the low end; the last loop writes them out in reverse.
  while (n > 0) {
    tmp[k++] = static_cast<unsigned char>(n & 0xff);
    n >>= 8;
  }
  out->push_back(static_cast<char>(0x80 | k));
  while (k > 0) out->push_back(static_cast<char>(tmp[--k]));
}

void AppendTlv(std::string* out, unsigned char tag, std::string_view body) {
  out->push_back(static_cast<char>(tag));
  AppendLength(out, body.size());
  out->append(body);
}

// Reads one DER element with the given tag from the front of in; its body
// goes to body and in is advanced past it.
Error ReadTlv(std::string_view* in, unsigned char tag, std::string_view* body) {
  static const Error kTruncated = NewError("asn1: data truncated");
  std::string_view s = *in;
  if (s.size() < 2) return kTruncated;
  if (static_cast<unsigned char>(s[0]) != tag) {
    return Errorf(
        "asn1: structure error: tags don't match (want 0x{:02x}, "
        "got 0x{:02x})",
        tag, static_cast<unsigned char>(s[0]));
  }
  size_t pos = 2;
  size_t len = static_cast<unsigned char>(s[1]);
  if (len >= 0x80) {
    size_t k = len & 0x7f;
    if (k == 0) return NewError("asn1: indefinite length found (not DER)");
    // Four length bytes hold at most 2^32 - 1, so the shifts below cannot overflow a 64-bit
    // size_t.
    if (k > 4) return NewError("asn1: length too large");
    if (s.size() < 2 + k) return kTruncated;
    len = 0;
    for (size_t i = 0; i < k; ++i) {
      len = len << 8 | static_cast<unsigned char>(s[2 + i]);
    }
    // DER allows one spelling for each length: 81 05 is refused because 05 alone would do, and 82
    // 00 c8 because of its leading zero byte.
    if (static_cast<unsigned char>(s[2]) == 0 || len < 0x80) {
      return NewError("asn1: non-minimal length");
    }
    pos += k;
  }
  // Comparing with what remains, instead of adding pos and len, avoids overflow; pos is at most
  // s.size() after the checks above.
  if (len > s.size() - pos) return kTruncated;
  *body = s.substr(pos, len);
  // Reached only on success, so a failed read leaves in where it was.
  in->remove_prefix(pos + len);
  return nullptr;
}

}  // namespace

// A null scheme or a name already taken panics, so a driver can never silently replace another.
void Register(std::string_view name, std::shared_ptr<const Crypto> scheme) {
  Registry& r = GetRegistry();
  MutexLock lock(r.mu);
  if (scheme == nullptr) Panic("crypto: Register driver is nil");
  if (r.drivers.find(name) != r.drivers.end()) {
    Panic("crypto: Register called twice for driver " + std::string(name));
  }
  r.drivers.emplace(std::string(name), std::move(scheme));
}

void RegisterType(std::string_view name, int32_t ty) {
  Registry& r = GetRegistry();
  MutexLock lock(r.mu);
  if (r.types.find(name) != r.types.end()) {
    Panic("crypto: Register(ty) called twice for driver " + std::string(name));
  }
  r.types.emplace(std::string(name), ty);
}

std::string GetName(int32_t ty) {
  Registry& r = GetRegistry();
  MutexLock lock(r.mu);
  // Scans in name order, so if two names share a number, the alphabetically first one is returned.
  for (const auto& [name, t] : r.types) {
    if (t == ty) return name;
  }
  return "unknown";
}

Result<std::shared_ptr<const Crypto>> New(std::string_view name) {
  Registry& r = GetRegistry();
  MutexLock lock(r.mu);
  auto it = r.drivers.find(name);
  if (it == r.drivers.end()) {
    return {nullptr, NewError("unknown driver " + QuoteCut(name))};
  }
  // The caller gets shared ownership and uses the scheme without holding the registry lock.
  return {it->second, nullptr};
}

std::string Sha256(std::string_view b) {
  static const EVP_MD* md = FetchDigest("SHA256");
  return Digest(md, b);
}

std::string Sm3Hash(std::string_view b) {
  static const EVP_MD* md = FetchDigest("SM3");
  return Digest(md, b);
}

std::string CRandBytes(size_t n) {
  std::string out(n, '\0');
  // An empty request returns without touching the generator or its lock.
  if (n > 0) GRandInfo().Read(reinterpret_cast<unsigned char*>(&out[0]), n);
  return out;
}

// Signature "ab" with certificate "c" gives a 7-byte body and the result 30 07 04 02 61 62 04 01
// 63.
std::string EncodeCertSignature(const CertSignature& cs) {
  std::string body;
  AppendTlv(&body, 0x04, cs.signature);
  AppendTlv(&body, 0x04, cs.cert);
  std::string out;
  AppendTlv(&out, 0x30, body);
  return out;
}

// The three views point into der, and the fields are copied from them only after the sequence has
// been read completely, so on an error both stay empty.
Result<CertSignature> DecodeCertSignature(std::string_view der) {
  Result<CertSignature> r;
  std::string_view seq, sig, cert;
  if ((r.err = ReadTlv(&der, 0x30, &seq))) return r;
  if ((r.err = ReadTlv(&seq, 0x04, &sig))) return r;
  if ((r.err = ReadTlv(&seq, 0x04, &cert))) return r;
  // Exactly two elements may fill the sequence; a third one would be lost on encoding again.
  if (!seq.empty()) {
    r.err = NewError("asn1: syntax error: trailing data in sequence");
    return r;
  }
  r.value.signature.assign(sig);
  r.value.cert.assign(cert);
  return r;
}

}  // namespace quarnel::crypto
