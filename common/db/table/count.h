// A table's counter: a signed 64-bit number kept in the store under
// Prefix "-" name (a table's is Name "-autoinc-"), as the encoding of an
// Int64 record. It is read from the store at its first use and then kept in
// memory for the life of the object.
//
// Thread safety: none; a counter belongs to one task at a time.
#ifndef QUARNEL_COMMON_DB_TABLE_COUNT_H_
#define QUARNEL_COMMON_DB_TABLE_COUNT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "common.pb.h"
#include "common/db/kv.h"
#include "types/proto/pb.h"

namespace quarnel::table {

class Count {
 public:
  // A counter whose key is prefix, "-" and name, not loaded. `kvdb` must
  // outlive it.
  Count(std::string prefix, std::string name, db::KV* kvdb);

  // The value, loading it first if needed. A missing key counts as 0; any
  // other read failure is returned and the counter stays unloaded; a stored
  // value that is not an Int64 gives the decoding failure; a counter over no
  // store gives config::ErrNotInited.
  [[nodiscard]] Result<int64_t> Get();
  // The value after adding (subtracting) 1. After a failed load: 0 with the
  // failure, nothing changed. A step past the int64 range fails and changes
  // nothing.
  [[nodiscard]] Result<int64_t> Inc();
  [[nodiscard]] Result<int64_t> Dec();
  // Makes i the loaded value without reading the store.
  void Set(int64_t i);
  // The counter's write (its key, the Int64 encoding of its value) once it
  // has been loaded or set; before that an empty list. Never fails.
  [[nodiscard]] Result<std::vector<pb::KeyValue>> Save();

  const std::string& key() const { return keydata_; }

 private:
  [[nodiscard]] Error load();

  db::KV* kvdb_;
  int64_t num_ = 0;
  // A separate flag rather than a reserved value of num_, so that every
  // int64 the store may hold is a value.
  bool loaded_ = false;
  std::string keydata_;
};

// The counter of `name` under `prefix` in `kvdb`.
Count NewCount(std::string prefix, std::string name, db::KV* kvdb);

}  // namespace quarnel::table

#endif  // QUARNEL_COMMON_DB_TABLE_COUNT_H_
