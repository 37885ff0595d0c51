// Address checks and base58 on arbitrary text: no crash, and base58 decoding
// and encoding are inverse.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/init.h"
#include "common/address/address.h"
#include "common/address/base58.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarnel::RunInit();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)quarnel::address::CheckAddress(in);
  if (auto dec = quarnel::address::Base58Decode(in)) {
    // Leading ones and the numeric value fix the bytes, so an accepted text must come back
    // character for character.
    if (quarnel::address::Base58Encode(*dec) != in) abort();
  }
  auto text = quarnel::address::Base58Encode(in);
  auto back = quarnel::address::Base58Decode(text);
  // Encoding has no length limit but decoding does: 1000 bytes with a nonzero first byte give over
  // 1300 characters, which must be refused.
  if (text.size() <= quarnel::address::kMaxBase58DecodeLength) {
    if (!back || *back != in) abort();
  } else if (back) {
    abort();
  }
  (void)quarnel::address::PubKeyToAddr(in);
  // Longer names would stop with "name too long".
  if (in.size() <= quarnel::address::MaxExecNameLength) {
    (void)quarnel::address::ExecAddress(in);
  }
  return 0;
}
