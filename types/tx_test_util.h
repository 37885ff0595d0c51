// Configurations the transaction tests build once per process.
#ifndef QUARNEL_TYPES_TX_TEST_UTIL_H_
#define QUARNEL_TYPES_TX_TEST_UTIL_H_

#include <string>

#include "types/config/cfgstring.h"
#include "types/config/config.h"

namespace quarnel::types::testutil {

// The built-in text as it stands (title "local").
inline config::QuarnelConfigPtr LocalCfg() {
  static config::QuarnelConfigPtr cfg =
      config::NewQuarnelConfig(config::cfgstring);
  return cfg;
}

// The built-in text with another title: the test-net fork heights
// ("ForkBlockCheck" at 1560000).
inline config::QuarnelConfigPtr TestNetCfg() {
  static config::QuarnelConfigPtr cfg = [] {
    std::string text(config::cfgstring);
    const std::string from = "Title=\"local\"";
    text.replace(text.find(from), from.size(), "Title=\"quarnel\"");
    return config::NewQuarnelConfig(text);
  }();
  return cfg;
}

}  // namespace quarnel::types::testutil

#endif  // QUARNEL_TYPES_TX_TEST_UTIL_H_
