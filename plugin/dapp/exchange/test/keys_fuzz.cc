// Key texts come from the environment: every text gives a verdict, never a
// fault, and a refusal's text never repeats the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/init.h"
#include "plugin/dapp/exchange/test/client.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarnel::RunInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view key(reinterpret_cast<const char*>(data), size);
  quarnel::Error err = quarnel::exchange::test::CheckKeyText(key, "KEY");
  if (err && size >= 8 && err.message().find(key) != std::string::npos) {
    std::abort();
  }
  return 0;
}
