// Addresses: a version byte, a 20-byte hash and a 4-byte checksum, written
// in base58. Addresses of public keys and of executors (contracts, by
// name), and checks of address texts, are kept in caches.
#ifndef QUARNEL_COMMON_ADDRESS_ADDRESS_H_
#define QUARNEL_COMMON_ADDRESS_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quarnel::address {

// Executor names are refused above this length.
inline constexpr size_t MaxExecNameLength = 100;
// Longest text that CheckAddress decodes. An address is 25 bytes, at most 35
// characters; the check also accepts longer decoded forms that end in their
// checksum, and this leaves room for those. A longer text is refused as
// undecodable before any decoding.
inline constexpr size_t MaxAddressTextLength = 64;
// Entries of each address cache.
inline constexpr size_t kCacheSize = 10240;

extern const Error ErrCheckVersion;     // "check version error"
extern const Error ErrCheckChecksum;    // "Address Checksum error"
extern const Error ErrAddressChecksum;  // "address checksum error"

struct Address {
  uint8_t Version = 0;
  std::array<uint8_t, 20> Hash160{};
  std::string Checksum;  // empty until String() needs it, then 4 bytes
  std::string Pubkey;    // a copy of the input that was hashed
  std::string Enc58str;  // empty until String() fills it

  // Copies up to 20 bytes of b into Hash160; fewer leave the rest as it is.
  void SetBytes(std::string_view b);
  // The base58 text of version, hash and checksum. Fills Checksum and
  // Enc58str on the first call, so one record must not be handed to two
  // threads before that.
  std::string String();
};

// Version, RIPEMD-160 of SHA-256 of input, and a copy of the input.
Address HashToAddress(uint8_t version, std::string_view input);

// The double SHA-256 of the address seed followed by the name. A name longer
// than MaxExecNameLength bytes stops with "name too long".
std::string ExecPubkey(std::string_view name);
Address GetExecAddress(std::string_view name);
// The address text of an executor, through a cache of names. Stops like
// ExecPubkey.
std::string ExecAddress(std::string_view name);

// The address text of a public key of any scheme and length, through a
// cache of keys.
std::string PubKeyToAddr(std::string_view pubkey);

// No error for a valid address of version 0, else the error. Results, good
// and bad, are cached for texts of at most MaxAddressTextLength. Error texts
// quote at most a prefix of the text (Cut of base/quote.h).
Error CheckAddress(std::string_view addr);

// The same check against another version byte, without the cache.
Error CheckAddressVersion(uint8_t version, std::string_view addr);

}  // namespace quarnel::address

#endif  // QUARNEL_COMMON_ADDRESS_ADDRESS_H_
