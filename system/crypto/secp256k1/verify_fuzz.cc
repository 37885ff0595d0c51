// Verification of arbitrary keys and signature bytes: never a crash. The
// first 33 bytes are the public key, the rest the signature; each signature
// is also tried against a real key and message.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/init.h"
#include "common/crypto/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarnel::RunInit();
  static const auto scheme = quarnel::crypto::New("secp256k1").value;
  static const auto real =
      scheme->PrivKeyFromBytes(std::string(31, '\0') + "\x01").value->PubKey();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto sig = scheme->SignatureFromBytes(in).value;
  (void)real->VerifyBytes("Satoshi Nakamoto", *sig);
  if (size >= 33) {
    auto pub = scheme->PubKeyFromBytes(in.substr(0, 33)).value;
    auto rest = scheme->SignatureFromBytes(in.substr(33)).value;
    (void)pub->VerifyBytes("m", *rest);
  }
  return 0;
}
