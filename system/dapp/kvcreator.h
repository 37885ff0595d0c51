// Local-store writes that can be undone.
//
// A KVCreator collects the writes of one local step and, with automatic
// rollback on, applies each at once while recording the value the key held
// before. AddRollbackKV then appends one rollback record holding all those
// old values; GetRollbackKVList reads a stored record back, last write
// first, so writing its entries in that order restores every key.
//
// The rollback record: under its key (the caller's choice; the driver base
// uses "LODB-" + real executor name + "-rollback-" + the 32 raw bytes of the
// transaction hash), the encoding of a ReceiptLog of ty 13 (LogRollback)
// whose log is the encoding of a LocalDBSet of the old values.
//
// An empty value is a deletion (the records' presence rule), so an old
// value that was empty comes back as a deletion.
//
// Failures: a read of the store failing with anything but ErrNotFound, a
// failed write and a failed encoding stop the program with the store's or
// the encoder's error text.
//
// Not thread-safe: one creator serves one call on one task, and no other
// task may write the same store meanwhile.
#ifndef QUARNEL_SYSTEM_DAPP_KVCREATOR_H_
#define QUARNEL_SYSTEM_DAPP_KVCREATOR_H_

#include <google/protobuf/arena.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "common/db/kv.h"
#include "db.pb.h"
#include "transaction.pb.h"
#include "types/reflect.h"

namespace quarnel::dapp {

// {key, old value} of each write applied, in order (an empty old value: the
// key was absent).
using Journal = std::vector<std::pair<std::string, std::string>>;

class KVCreator {
 public:
  // A creator over kvdb (not owned, must outlive it). Automatic rollback is
  // on exactly when a rollback key is given. prefix goes in front of the
  // keys of Add, AddList, AddKVOnly, AddKVListOnly and Get. Stops with
  // "KVCreator: no store" without a store (a driver used before its local
  // store was set).
  KVCreator(db::KV* kvdb, std::optional<std::string> prefix,
            std::optional<std::string> rollbackkey);
  // Neither copied nor moved: the old values live in an arena inside it.
  KVCreator(const KVCreator&) = delete;
  KVCreator& operator=(const KVCreator&) = delete;

  // Writes collected and applied at once (value empty: a deletion).
  KVCreator& Add(std::string_view key, std::string_view value);
  KVCreator& AddNoPrefix(std::string_view key, std::string_view value);
  KVCreator& AddList(const std::vector<pb::KeyValue>& list);
  KVCreator& AddListNoPrefix(const std::vector<pb::KeyValue>& list);
  // The same, taking the list's records: their keys and values are moved
  // into the collected writes rather than copied. list is left empty.
  KVCreator& AddListNoPrefix(std::vector<pb::KeyValue>&& list);
  // Writes collected only. Stop under automatic rollback with
  // "autorollback open, AddKVOnly not allow" / "... AddKVListOnly ...".
  KVCreator& AddKVOnly(std::string_view key, std::string_view value);
  KVCreator& AddKVListOnly(const std::vector<pb::KeyValue>& list);

  [[nodiscard]] Result<std::string> Get(std::string_view key);
  [[nodiscard]] Result<std::string> GetNoPrefix(std::string_view key);

  // The writes collected so far, in order.
  const std::vector<pb::KeyValue>& KVList() const { return kvs_; }
  // The same, moved out: the creator's list is left empty. For a caller
  // done with the creator, to spare a copy of every write.
  std::vector<pb::KeyValue> TakeKVList() { return std::exchange(kvs_, {}); }
  // Room for n more writes (and as many old values), so a list of known
  // length is collected without regrowing.
  void Reserve(size_t n);
  // Appends the rollback record (collected, not written) when an old value
  // was recorded.
  void AddRollbackKV();
  // Appends the deletion of the rollback record when any write was
  // collected.
  void DelRollbackKV();
  // The old values of the stored rollback record, last recorded first; none
  // and no error without a record. Decoding errors, ErrInvalidParam for a
  // record of another log type and read errors are returned.
  [[nodiscard]] Result<std::vector<pb::KeyValue>> GetRollbackKVList();
  // logs followed by the rollback log when an old value was recorded.
  std::vector<pb::ReceiptLog> AddToLogs(std::vector<pb::ReceiptLog> logs);

  // Where each write applied to the store also leaves {key, old value}
  // right after it lands (null: nowhere). Lets a caller undo the writes of
  // a step that failed part way. Needs automatic rollback.
  void SetJournal(Journal* journal) { journal_ = journal; }

 private:
  void add(std::string_view key, std::string_view value, bool set);
  void addnoprefix(std::string_view key, std::string_view value, bool set);
  // Applies one write under automatic rollback, recording the key's old
  // value in the rollback set and the journal. False when nothing changed
  // (an absent key deleted): such a write is not collected.
  bool applyRecorded(std::string_view key, std::string_view value);
  std::string addPrefix(std::string_view key) const;
  std::optional<pb::ReceiptLog> rollbackLog() const;

  std::vector<pb::KeyValue> kvs_;
  db::KV* kvdb_;
  bool autorollback_;
  std::optional<std::string> prefix_;
  std::string rollbackkey_;
  // The old values, kept in the record's own form so it is encoded
  // without another copy; its records live in the arena (first block
  // inside the creator, which lives for one call), not one heap block each.
  alignas(std::max_align_t) char first_[2048];
  google::protobuf::Arena arena_;
  pb::LocalDBSet& rollbackset_;
  Journal* journal_ = nullptr;
};

// The same as the constructor.
inline KVCreator NewKVCreator(db::KV* kvdb, std::optional<std::string> prefix,
                              std::optional<std::string> rollbackkey) {
  return KVCreator(kvdb, std::move(prefix), std::move(rollbackkey));
}

// The old values of a rollback log: ErrInvalidParam for a ty other than 13,
// else the decoded LocalDBSet's writes (or its decoding error).
[[nodiscard]] Result<std::vector<pb::KeyValue>> parseRollback(
    const pb::ReceiptLog& log);

}  // namespace quarnel::dapp

#endif  // QUARNEL_SYSTEM_DAPP_KVCREATOR_H_
