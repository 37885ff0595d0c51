// Configuration texts from outside: any bytes must end in a configuration
// object or a stop, never in a crash; and every text accepted has a tree
// within the nesting and key path limits, measured here on a tree read
// anew and walked without recursion.
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/init.h"
#include "base/stop.h"
#include "common/log/handler.h"
#include "common/log/log.h"
#include "types/config/config.h"
#include "types/config/config_text.h"

namespace {

bool Setup() {
  quarnel::RunInit();
  quarnel::log::Root().SetHandler(quarnel::log::FuncHandler(
      [](quarnel::log::Record*) { return quarnel::Error(); }));
  return true;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "accepted text breaks a limit: %s\n", what);
  std::abort();
}

// The deepest level below the top (every key part and element is one) and
// the longest dotted key path reached through tables alone.
void CheckShape(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    Fail("the reader refuses it");
  }
  struct At {
    const toml::node* node;
    size_t depth;
    size_t path;
    bool keyed;
  };
  std::vector<At> todo{At{&root, 0, 0, true}};
  while (!todo.empty()) {
    At at = todo.back();
    todo.pop_back();
    if (at.depth > quarnel::config::kMaxNesting) Fail("nesting");
    if (at.keyed && at.path > quarnel::config::kMaxKeyPathLength) {
      Fail("key path");
    }
    if (const auto* t = at.node->as_table()) {
      for (const auto& [k, v] : *t) {
        size_t path =
            at.depth == 0 ? k.str().size() : at.path + 1 + k.str().size();
        todo.push_back(At{&v, at.depth + 1, path, at.keyed});
      }
    } else if (const auto* a = at.node->as_array()) {
      for (const toml::node& e : *a) {
        todo.push_back(At{&e, at.depth + 1, 0, false});
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool accepted = false;
  try {
    quarnel::config::QuarnelConfigPtr cfg =
        quarnel::config::NewQuarnelConfig(text);
    cfg->GetP(0);
    cfg->GetFundAddr();
    cfg->GInt("config.Title");
    accepted = true;
  } catch (const quarnel::Stop&) {
  }
  quarnel::config::ClearConfigTextCache();
  if (accepted) CheckShape(text);
  return 0;
}
