/*
 * Keeps one stored int64 in memory, read on first use by load unless Set comes first, and leaves
 * writing to the caller, who must store the entry that Save returns.
 */
#include "common/db/table/count.h"

#include <limits>
#include <utility>

#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::table {

Count::Count(std::string prefix, std::string name, db::KV* kvdb) : kvdb_(kvdb) {
  keydata_.reserve(prefix.size() + 1 + name.size());
  keydata_.append(prefix).append("-").append(name);
}

Count NewCount(std::string prefix, std::string name, db::KV* kvdb) {
  return Count(std::move(prefix), std::move(name), kvdb);
}

Error Count::load() {
  if (loaded_) return nullptr;
  if (kvdb_ == nullptr) return config::ErrNotInited;
  auto [value, err] = kvdb_->Get(keydata_);
  // A missing key counts as loaded, so the store isn't asked again.
  if (err == config::ErrNotFound) {
    num_ = 0;
    loaded_ = true;
    return nullptr;
  }
  // loaded_ stays false, so the next call retries the read.
  if (err) return err;
  pb::Int64 n;
  if (Error derr = codec::Decode(value, &n)) return derr;
  num_ = n.data();
  loaded_ = true;
  return nullptr;
}

Result<int64_t> Count::Get() {
  if (Error err = load()) return {0, err};
  return {num_, nullptr};
}

Result<int64_t> Count::Inc() {
  if (Error err = load()) return {0, err};
  // Checked before the step because signed overflow is undefined behaviour.
  if (num_ == std::numeric_limits<int64_t>::max()) {
    return {0, Errorf("counter {} out of range", keydata_)};
  }
  return {++num_, nullptr};
}

Result<int64_t> Count::Dec() {
  if (Error err = load()) return {0, err};
  if (num_ == std::numeric_limits<int64_t>::min()) {
    return {0, Errorf("counter {} out of range", keydata_)};
  }
  return {--num_, nullptr};
}

void Count::Set(int64_t i) {
  num_ = i;
  loaded_ = true;
}

// Doesn't clear anything: a second call returns the same entry, even if the value never changed
// after loading.
Result<std::vector<pb::KeyValue>> Count::Save() {
  std::vector<pb::KeyValue> kvs;
  if (!loaded_) return {std::move(kvs), nullptr};
  pb::Int64 n;
  n.set_data(num_);
  pb::KeyValue& kv = kvs.emplace_back();
  kv.set_key(keydata_);
  // An Int64 always encodes.
  kv.set_value(codec::Encode(n).value);
  return {std::move(kvs), nullptr};
}

}  // namespace quarnel::table
