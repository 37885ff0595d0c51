// Hex text of byte strings and the composite hashes addresses rest on.
#ifndef QUARNEL_COMMON_HEX_H_
#define QUARNEL_COMMON_HEX_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace quarnel::common {

// "0x" followed by lower-case hex; the empty text for no bytes.
std::string ToHex(std::string_view b);

// Lower-case hex without prefix (two digits a byte).
std::string PlainHex(std::string_view b);

// Upper-case hex without prefix, the form of a key's KeyString and of a
// signature's String.
std::string UpperHex(std::string_view b);

// Reads hex with or without a "0x"/"0X" prefix. A text shorter than two
// characters gives no bytes and no error; an odd number of digits reads
// with a leading 0. At the first character that is not a hex digit it
// returns the bytes decoded before the pair that holds it, and an error
// naming the character.
Result<std::string> FromHex(std::string_view s);

// SHA-256 of the SHA-256 of b.
std::string Sha2Sum(std::string_view b);

// RIPEMD-160 of the SHA-256 of b, copied into out (at most 20 bytes, as many
// as out holds).
void RimpHash(std::string_view b, std::string* out);

}  // namespace quarnel::common

#endif  // QUARNEL_COMMON_HEX_H_
