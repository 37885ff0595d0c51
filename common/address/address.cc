#include "common/address/address.h"

#include <algorithm>
#include <cstring>

#include "base/init.h"
#include "base/quote.h"
#include "base/stop.h"
#include "common/address/base58.h"
#include "common/hex.h"
#include "common/lru.h"

namespace quarnel::address {

const Error ErrCheckVersion = NewError("check version error");
const Error ErrCheckChecksum = NewError("Address Checksum error");
const Error ErrAddressChecksum = NewError("address checksum error");

namespace {

// Put in front of an executor name before hashing; it fixes every contract
// address of the chain, so all parties must use the same one.
constexpr std::string_view kAddrSeed = "vivid plum jars near mossy creeks";
static_assert(kAddrSeed.size() == 33);

// Keys longer than this are answered but not cached, so that outside input
// cannot make the caches hold large entries; public keys are at most 65
// bytes. Address texts are bounded by MaxAddressTextLength.
constexpr size_t kMaxCachedPubkey = 128;

// Each cache bounds its keys, so a text too long for it is refused before it
// is hashed for a look-up.
struct Caches {
  common::StringLruCache<std::string> pubkey{kCacheSize, kMaxCachedPubkey};
  common::StringLruCache<std::string> address{kCacheSize, MaxExecNameLength};
  common::StringLruCache<Error> check_address{kCacheSize, MaxAddressTextLength};
  // Kept for multi-signature addresses; nothing uses them yet.
  common::StringLruCache<std::string> multisign{kCacheSize};
  common::StringLruCache<Error> multi_check_address{kCacheSize};
};

Caches& GetCaches() {
  static auto* c = new Caches();
  return *c;
}

void InitCaches() { GetCaches(); }
QUARNEL_INIT_STEP(kInitRankAddress, InitCaches);

std::string ComputeChecksum(std::string_view b) {
  return common::Sha2Sum(b).substr(0, 4);
}

Error Check(uint8_t version, std::string_view addr) {
  // No address is this long, and decoding costs the square of the length.
  std::optional<std::string> dec;
  if (addr.size() <= MaxAddressTextLength) dec = Base58Decode(addr);
  if (!dec) return NewError("Cannot decode b58 string '" + Cut(addr) + "'");
  std::string_view b = *dec;
  if (b.size() < 25)
    return NewError("Address too short " + common::PlainHex(b));
  if (static_cast<uint8_t>(b[0]) != version) return ErrCheckVersion;
  if (b.size() == 25 && ComputeChecksum(b.substr(0, 21)) != b.substr(21)) {
    return ErrCheckChecksum;
  }
  // Decides for texts that decode to more than 25 bytes.
  if (ComputeChecksum(b.substr(0, b.size() - 4)) != b.substr(b.size() - 4)) {
    return ErrAddressChecksum;
  }
  return nullptr;
}

}  // namespace

void Address::SetBytes(std::string_view b) {
  std::copy_n(b.begin(), std::min(b.size(), Hash160.size()), Hash160.begin());
}

std::string Address::String() {
  if (!Enc58str.empty()) return Enc58str;
  std::string raw(25, '\0');
  raw[0] = static_cast<char>(Version);
  std::memcpy(&raw[1], Hash160.data(), Hash160.size());
  if (Checksum.empty())
    Checksum = ComputeChecksum(std::string_view(raw).substr(0, 21));
  std::memcpy(&raw[21], Checksum.data(), std::min<size_t>(4, Checksum.size()));
  Enc58str = Base58Encode(raw);
  return Enc58str;
}

Address HashToAddress(uint8_t version, std::string_view input) {
  Address a;
  a.Version = version;
  a.Pubkey.assign(input);
  std::string h(20, '\0');
  common::RimpHash(input, &h);
  std::memcpy(a.Hash160.data(), h.data(), 20);
  return a;
}

std::string ExecPubkey(std::string_view name) {
  if (name.size() > MaxExecNameLength) Panic("name too long");
  // Seed and the longest allowed name fit without an allocation.
  char buf[200];
  std::memcpy(buf, kAddrSeed.data(), kAddrSeed.size());
  std::memcpy(buf + kAddrSeed.size(), name.data(), name.size());
  return common::Sha2Sum(std::string_view(buf, kAddrSeed.size() + name.size()));
}

Address GetExecAddress(std::string_view name) {
  return HashToAddress(0, ExecPubkey(name));
}

std::string ExecAddress(std::string_view name) {
  Caches& c = GetCaches();
  if (auto hit = c.address.Get(name)) return *hit;
  std::string text = GetExecAddress(name).String();
  c.address.Add(name, text);
  return text;
}

std::string PubKeyToAddr(std::string_view pubkey) {
  Caches& c = GetCaches();
  if (auto hit = c.pubkey.Get(pubkey)) return *hit;
  std::string text = HashToAddress(0, pubkey).String();
  c.pubkey.Add(pubkey, text);
  return text;
}

Error CheckAddress(std::string_view addr) {
  Caches& c = GetCaches();
  if (auto hit = c.check_address.Get(addr)) return *hit;
  Error e = Check(0, addr);
  c.check_address.Add(addr, e);
  return e;
}

Error CheckAddressVersion(uint8_t version, std::string_view addr) {
  return Check(version, addr);
}

}  // namespace quarnel::address
