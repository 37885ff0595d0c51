// Decoding certificate signatures from arbitrary bytes: no crash, and what
// decodes re-encodes to the bytes it was read from (DER has one form).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/crypto/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [cs, err] = quarnel::crypto::DecodeCertSignature(in);
  if (err.ok()) {
    std::string again = quarnel::crypto::EncodeCertSignature(cs);
    if (in.substr(0, again.size()) != again) abort();
  }
  return 0;
}
