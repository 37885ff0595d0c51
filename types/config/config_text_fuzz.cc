// Configuration texts from outside: any bytes must end in a configuration
// object or a stop, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/init.h"
#include "base/stop.h"
#include "common/log/handler.h"
#include "common/log/log.h"
#include "types/config/config.h"

namespace {

bool Setup() {
  quarnel::RunInit();
  quarnel::log::Root().SetHandler(quarnel::log::FuncHandler(
      [](quarnel::log::Record*) { return quarnel::Error(); }));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    quarnel::config::QuarnelConfigPtr cfg =
        quarnel::config::NewQuarnelConfig(text);
    cfg->GetP(0);
    cfg->GetFundAddr();
    cfg->GInt("config.Title");
  } catch (const quarnel::Stop&) {
  }
  quarnel::config::ClearConfigTextCache();
  return 0;
}
