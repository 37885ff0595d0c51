// Node addresses come from the environment: every text gives a verdict,
// never a fault; an accepted one ends in ":" and a port from 1 to 65535, a
// refused one gives the one fixed form of text.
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
  std::string_view addr(reinterpret_cast<const char*>(data), size);
  quarnel::Error err = quarnel::exchange::test::CheckNodeAddress(addr, "NODE");
  if (err) {
    const std::string& m = err.message();
    constexpr std::string_view kTail =
        " is not host:port with a port from 1 to 65535";
    if (m.rfind("NODE: \"", 0) != 0 || m.size() < kTail.size() ||
        m.compare(m.size() - kTail.size(), kTail.size(), kTail) != 0) {
      std::abort();
    }
    return 0;
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || colon == 0) std::abort();
  std::string_view port = addr.substr(colon + 1);
  if (port.empty()) std::abort();
  // Counted digit by digit, so that no length of leading zeros overflows.
  unsigned long v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') std::abort();
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 65535) std::abort();
  }
  if (v == 0) std::abort();
  return 0;
}
