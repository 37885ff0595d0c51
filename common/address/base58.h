// Base58 with the Bitcoin alphabet.
#ifndef QUARNEL_COMMON_ADDRESS_BASE58_H_
#define QUARNEL_COMMON_ADDRESS_BASE58_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::address {

// The bytes read as one big-endian number in base 58, with one "1" in front
// for each leading zero byte.
std::string Base58Encode(std::string_view b);

// Longest text Base58Decode reads. Converting the base costs the square of
// the length, so a longer text is refused before any work: decoding is then
// at most linear in the length of the texts it accepts, whatever their
// source.
inline constexpr size_t kMaxBase58DecodeLength = 1024;

// The inverse; nothing for a text holding a character outside the alphabet
// or longer than kMaxBase58DecodeLength. The empty text gives no bytes.
std::optional<std::string> Base58Decode(std::string_view s);

}  // namespace quarnel::address

#endif  // QUARNEL_COMMON_ADDRESS_BASE58_H_
