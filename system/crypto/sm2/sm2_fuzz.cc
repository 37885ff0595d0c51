// Feeds arbitrary bytes to the parts of the scheme that read outside input:
// signature bytes (plain DER or a certificate signature) and public keys.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/init.h"
#include "system/crypto/sm2/sm2.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  static const sm2::Driver driver;
  static const crypto::PubKeyPtr key =
      driver.PrivKeyFromBytes(std::string(31, '\0') + "\x07").value->PubKey();

  (void)sm2::Deserialize(in);
  auto [sig, err] = driver.SignatureFromBytes(in);
  if (err.ok()) key->VerifyBytes("message", *sig);
  // With a key taken from the input as well.
  if (size >= sm2::kPubKeySize) {
    auto [k, kerr] = driver.PubKeyFromBytes(in.substr(0, sm2::kPubKeySize));
    auto [s, serr] = driver.SignatureFromBytes(in.substr(sm2::kPubKeySize));
    if (kerr.ok() && serr.ok()) k->VerifyBytes("message", *s);
  }
  return 0;
}
