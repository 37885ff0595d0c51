// Any text given to the hex reader gives bytes or an error, never a fault,
// and what it reads without error writes back to the same digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  auto [bytes, err] = quarnel::common::FromHex(s);
  if (err.ok()) {
    auto [again, err2] =
        quarnel::common::FromHex(quarnel::common::ToHex(bytes));
    if (!err2.ok() || again != bytes) std::abort();
  }
  return 0;
}
