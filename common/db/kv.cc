/*
 * Builds the default Exchange from the object's own Get and Set, with no lock held across the two
 * calls.
 */
#include "common/db/kv.h"

#include <utility>

#include "types/config/errors.h"

namespace quarnel::db {

Error KV::Exchange(std::string_view key, std::string_view value,
                   std::optional<std::string>* old) {
  // Cleared first, so a failed read leaves nullopt rather than the caller's earlier value.
  old->reset();
  auto [v, err] = Get(key);
  if (err == config::ErrNotFound) {
    if (value.empty()) return nullptr;
  } else if (err) {
    return err;
  } else {
    *old = std::move(v);
  }
  return Set(key, value);
}

}  // namespace quarnel::db
