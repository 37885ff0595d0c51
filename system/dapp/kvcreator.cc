/*
 * Collects the key/value writes of a step and, when given a rollback key, the old value of each
 * key it changes. Writes made through the Add calls reach the store at once, so later reads see
 * them, and are listed in kvs_ for the caller. The old values gather in rollbackset_, which is
 * encoded as a rollback log and leaves either as a list entry under the rollback key or among the
 * receipt logs. GetRollbackKVList later reads the stored record back in undo order. A store error
 * during a write stops the step, while the read calls return theirs.
 */
#include "system/dapp/kvcreator.h"

#include <algorithm>
#include <utility>

#include "base/stop.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"
#include "types/config/tables.h"

namespace quarnel::dapp {
namespace {

// An empty value stands for a deletion and leaves the entry's value unset.
pb::KeyValue KV(std::string_view key, std::string_view value) {
  pb::KeyValue kv;
  kv.set_key(std::string(key));
  if (!value.empty()) kv.set_value(std::string(value));
  return kv;
}

// The same, taking the value's bytes.
pb::KeyValue KV(std::string_view key, std::string&& value) {
  pb::KeyValue kv;
  kv.set_key(std::string(key));
  if (!value.empty()) kv.set_value(std::move(value));
  return kv;
}

// Room for n more entries, growing geometrically so repeated calls on a
// long-lived list (a step's journal) stay linear.
template <typename T>
void GrowFor(std::vector<T>& v, size_t n) {
  if (v.capacity() - v.size() >= n) return;
  // With 10 entries in a full list of capacity 10 and n = 1 this reserves 20, not 11. Reserving
  // the exact size would move the whole list on each call.
  v.reserve(std::max(v.size() + n, 2 * v.capacity()));
}

// The arena uses the caller's block first and does not free it, so the block must outlive the
// arena.
google::protobuf::ArenaOptions FirstBlock(char* block, size_t size) {
  google::protobuf::ArenaOptions options;
  options.initial_block = block;
  options.initial_block_size = size;
  return options;
}

}  // namespace

// Recording depends on whether a rollback key is given, not on its content. The set of old values
// is allocated from arena_, which starts in the object's own buffer first_, so the object must not
// change its address.
KVCreator::KVCreator(db::KV* kvdb, std::optional<std::string> prefix,
                     std::optional<std::string> rollbackkey)
    : kvdb_(kvdb),
      autorollback_(rollbackkey.has_value()),
      prefix_(std::move(prefix)),
      rollbackkey_(rollbackkey.value_or("")),
      arena_(FirstBlock(first_, sizeof first_)),
      rollbackset_(
          *google::protobuf::Arena::CreateMessage<pb::LocalDBSet>(&arena_)) {
  if (kvdb_ == nullptr) Panic("KVCreator: no store");
}

std::string KVCreator::addPrefix(std::string_view key) const {
  if (!prefix_) return std::string(key);
  std::string k;
  k.reserve(prefix_->size() + key.size());
  k.append(*prefix_).append(key);
  return k;
}

void KVCreator::add(std::string_view key, std::string_view value, bool set) {
  addnoprefix(addPrefix(key), value, set);
}

// Applies one write and records what it replaced. False means nothing changed, and the caller then
// leaves the write out of its list. A key written twice is recorded twice, each time with the
// value it had just before.
bool KVCreator::applyRecorded(std::string_view key, std::string_view value) {
  // The old value and the write in one call: a store may find the key once
  // for both.
  std::optional<std::string> prior;
  if (Error err = kvdb_->Exchange(key, value, &prior)) Panic(err.message());
  // Deleting a key that is not there changes nothing worth undoing.
  if (value.empty() && !prior) return false;
  // An absent old value is recorded as empty, so undoing the write deletes the key again.
  pb::KeyValue* kv = rollbackset_.add_kv();
  kv->set_key(std::string(key));
  if (journal_ == nullptr) {
    if (prior && !prior->empty()) kv->set_value(std::move(*prior));
    return true;
  }
  // Both the record and the journal need the old value here, so it is copied first and moved only
  // into the journal.
  if (prior && !prior->empty()) kv->set_value(*prior);
  journal_->emplace_back(std::string(key),
                         prior ? std::move(*prior) : std::string());
  return true;
}

void KVCreator::addnoprefix(std::string_view key, std::string_view value,
                            bool set) {
  if (autorollback_ && set) {
    if (applyRecorded(key, value)) kvs_.push_back(KV(key, value));
    return;
  }
  std::string old;
  if (autorollback_) {
    auto [v, err] = kvdb_->Get(key);
    bool found = true;
    if (err == config::ErrNotFound) {
      found = false;
    } else if (err) {
      Panic(err.message());
    }
    // Deleting a key that is not there changes nothing worth undoing.
    if (value.empty() && !found) return;
    old = std::move(v);
    pb::KeyValue* kv = rollbackset_.add_kv();
    kv->set_key(std::string(key));
    if (!old.empty()) kv->set_value(old);
  }
  // Without recording, nobody has looked whether the key exists, so deleting an absent key is
  // listed too.
  kvs_.push_back(KV(key, value));
  if (set) {
    if (Error err = kvdb_->Set(key, value)) Panic(err.message());
    if (journal_ != nullptr && autorollback_) {
      journal_->emplace_back(std::string(key), std::move(old));
    }
  }
}

// n is an upper bound: dropped deletions leave room unused. The old values and the journal need
// room only while recording.
void KVCreator::Reserve(size_t n) {
  GrowFor(kvs_, n);
  if (!autorollback_) return;
  auto* old = rollbackset_.mutable_kv();
  if (old->Capacity() < old->size() + int(n)) {
    old->Reserve(old->size() + int(n));
  }
  if (journal_ != nullptr) GrowFor(*journal_, n);
}

KVCreator& KVCreator::Add(std::string_view key, std::string_view value) {
  add(key, value, true);
  return *this;
}

KVCreator& KVCreator::AddNoPrefix(std::string_view key,
                                  std::string_view value) {
  addnoprefix(key, value, true);
  return *this;
}

// Entries are applied one by one in list order, so a later entry for the same key records the
// earlier entry's value as the old one.
KVCreator& KVCreator::AddList(const std::vector<pb::KeyValue>& list) {
  Reserve(list.size());
  for (const auto& kv : list) Add(kv.key(), kv.value());
  return *this;
}

KVCreator& KVCreator::AddListNoPrefix(const std::vector<pb::KeyValue>& list) {
  Reserve(list.size());
  for (const auto& kv : list) AddNoPrefix(kv.key(), kv.value());
  return *this;
}

KVCreator& KVCreator::AddListNoPrefix(std::vector<pb::KeyValue>&& list) {
  if (!autorollback_) {
    // A named rvalue reference is an lvalue, so this picks the copying overload and does not call
    // itself. The list is cleared on both paths, so the caller finds it empty either way.
    AddListNoPrefix(list);
    list.clear();
    return *this;
  }
  Reserve(list.size());
  for (pb::KeyValue& kv : list) {
    // The entry is moved only after applyRecorded has returned, because the call reads its key and
    // value in place.
    if (applyRecorded(kv.key(), kv.value())) kvs_.push_back(std::move(kv));
  }
  list.clear();
  return *this;
}

// Lists the write without applying it, so a following Get does not see it. It is refused while
// recording, where a listed write goes with a recorded old value.
KVCreator& KVCreator::AddKVOnly(std::string_view key, std::string_view value) {
  if (autorollback_) Panic("autorollback open, AddKVOnly not allow");
  add(key, value, false);
  return *this;
}

KVCreator& KVCreator::AddKVListOnly(const std::vector<pb::KeyValue>& list) {
  if (autorollback_) Panic("autorollback open, AddKVListOnly not allow");
  for (const auto& kv : list) add(kv.key(), kv.value(), false);
  return *this;
}

Result<std::string> KVCreator::Get(std::string_view key) {
  return kvdb_->Get(addPrefix(key));
}

Result<std::string> KVCreator::GetNoPrefix(std::string_view key) {
  return kvdb_->Get(key);
}

// Gives nothing when no old value was recorded, so no empty record is made. The set is kept, and a
// later call includes what was added since.
std::optional<pb::ReceiptLog> KVCreator::rollbackLog() const {
  if (rollbackset_.kv().empty()) return std::nullopt;
  auto [bytes, err] = codec::Encode(rollbackset_);
  if (err) Panic(err.message());
  pb::ReceiptLog log;
  log.set_ty(static_cast<int32_t>(config::TyLogRollback));
  log.set_log(std::move(bytes));
  return log;
}

// Call it after the last write, since later ones would be missing from the record. The value is
// encoded twice, the set inside a log and then the log itself. It is only listed, not written to
// the store.
void KVCreator::AddRollbackKV() {
  std::optional<pb::ReceiptLog> log = rollbackLog();
  if (!log) return;
  auto [bytes, err] = codec::Encode(*log);
  if (err) Panic(err.message());
  kvs_.push_back(KV(rollbackkey_, std::move(bytes)));
}

// Ends an undo list with the deletion of its record, listed but not applied. An empty list stays
// empty.
void KVCreator::DelRollbackKV() {
  if (kvs_.empty()) return;
  kvs_.push_back(KV(rollbackkey_, std::string_view()));
}

// Checks the log type before decoding and keeps the entries in the order they were recorded;
// turning them round is left to the caller.
Result<std::vector<pb::KeyValue>> parseRollback(const pb::ReceiptLog& log) {
  if (log.ty() != config::TyLogRollback) return {{}, config::ErrInvalidParam};
  pb::LocalDBSet set;
  if (Error err = codec::Decode(log.log(), &set)) return {{}, err};
  return {{set.kv().begin(), set.kv().end()}, nullptr};
}

Result<std::vector<pb::KeyValue>> KVCreator::GetRollbackKVList() {
  auto [value, err] = kvdb_->Get(rollbackkey_);
  // A missing record is no error: a step that changed nothing stores none.
  if (err == config::ErrNotFound) return {{}, nullptr};
  if (err) return {{}, err};
  pb::ReceiptLog log;
  if (Error derr = codec::Decode(value, &log)) return {{}, derr};
  auto [kvs, perr] = parseRollback(log);
  if (perr) return {{}, perr};
  // If a key was absent, then set to "1" and then to "2", the record holds empty, then "1".
  // Reversed, undoing writes "1" and then deletes the key; in recorded order it would wrongly end
  // at "1".
  std::reverse(kvs.begin(), kvs.end());
  return {std::move(kvs), nullptr};
}

// Carries the record in the receipt logs instead of under the rollback key, so kvs_ is untouched.
// The logs come back unchanged when nothing was recorded.
std::vector<pb::ReceiptLog> KVCreator::AddToLogs(
    std::vector<pb::ReceiptLog> logs) {
  if (std::optional<pb::ReceiptLog> log = rollbackLog()) {
    logs.push_back(std::move(*log));
  }
  return logs;
}

}  // namespace quarnel::dapp
