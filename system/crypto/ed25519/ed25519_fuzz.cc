// Feeds arbitrary key and signature bytes to verification.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/init.h"
#include "system/crypto/ed25519/ed25519.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Runs the registered start-up steps before the first input.
  quarnel::RunInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  static const ed25519::Driver driver;
  // Shorter input holds no whole key. Exactly 32 bytes leave an empty signature, which becomes 64
  // zeros.
  if (size >= ed25519::kPubKeySize) {
    auto [k, kerr] = driver.PubKeyFromBytes(in.substr(0, ed25519::kPubKeySize));
    auto [s, serr] = driver.SignatureFromBytes(in.substr(ed25519::kPubKeySize));
    // The message is the entire input, key and signature bytes included; the result is ignored.
    if (kerr.ok() && serr.ok()) k->VerifyBytes(in, *s);
  }
  return 0;
}
