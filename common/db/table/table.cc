#include "common/db/table/table.h"

#include <fmt/format.h>

#include <mutex>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/init.h"
#include "types/config/errors.h"
#include "util/util.h"

namespace quarnel::table {
namespace {

bool Contains(std::string_view s, char c) {
  return s.find(c) != std::string_view::npos;
}

// Serialises the one write NewTable makes into a shared Option, and orders
// it before every later read of Primary by tables built from that Option in
// any thread.
std::mutex& OptionMutex() {
  // Allocated once and not freed, so the mutex stays usable while static objects are destroyed at
  // exit.
  static auto* mu = new std::mutex();
  return *mu;
}

// Row types and primary field names whose check on an empty record passed
// (guarded by OptionMutex). Few types use tables; the list is bounded all
// the same.
struct CheckedPrimary {
  const std::type_info* type;
  std::string primary;
};
constexpr size_t kMaxCheckedPrimary = 64;
std::vector<CheckedPrimary>& CheckedPrimaries() {
  static auto* checked = new std::vector<CheckedPrimary>();
  return *checked;
}

// Whether `rowmeta` knows the field `primary`: asked of the record once per
// row type and name when it holds the empty record (tables are built per
// use), always otherwise.
Error CheckPrimary(RowMeta& rowmeta, const std::string& primary) {
  if (!rowmeta.HoldsEmpty()) return rowmeta.Get(primary).err;
  const std::type_info& type = typeid(rowmeta);
  {
    std::lock_guard<std::mutex> lock(OptionMutex());
    for (const CheckedPrimary& c : CheckedPrimaries()) {
      if (*c.type == type && c.primary == primary) return nullptr;
    }
  }
  if (Error err = rowmeta.Get(primary).err) return err;
  std::lock_guard<std::mutex> lock(OptionMutex());
  std::vector<CheckedPrimary>& checked = CheckedPrimaries();
  if (checked.size() < kMaxCheckedPrimary) {
    checked.push_back(CheckedPrimary{&type, primary});
  }
  return nullptr;
}

// prefix "-" name "-d-" prefix "-" name "-m-", built in one allocation
// (tables are built per use).
std::string Prefixes(std::string_view prefix, std::string_view name) {
  std::string out;
  out.reserve(2 * (prefix.size() + name.size() + 4));
  for (const char* tail : {"-d-", "-m-"}) {
    out.append(prefix).append("-").append(name).append(tail);
  }
  return out;
}

// One call is enough to build the function-local static logger ahead of its first real use.
void InitTable() { TableLog(); }

}  // namespace

QUARNEL_INIT_STEP(kInitRankLate, InitTable);

const log::Logger& TableLog() {
  static const auto* logger = new log::Logger(log::New("module", "db.table"));
  return *logger;
}

Result<std::unique_ptr<Table>> NewTable(std::unique_ptr<RowMeta> rowmeta,
                                        db::KV* kvdb, Option* opt) {
  if (opt->Index.size() > kMaxIndex) return {nullptr, ErrTooManyIndex};
  for (const std::string& name : opt->Index) {
    if (Contains(name, '-') || name == "primary" ||
        (!opt->Join && Contains(name, '#'))) {
      return {nullptr, ErrIndexKey};
    }
  }
  {
    std::lock_guard<std::mutex> lock(OptionMutex());
    if (opt->Primary.empty()) opt->Primary = "auto";
  }
  if (Contains(opt->Primary, '-')) return {nullptr, ErrPrimaryKey};
  if (opt->Primary != "auto") {
    if (Error err = CheckPrimary(*rowmeta, opt->Primary)) return {nullptr, err};
  }
  if (Contains(opt->Name, '-') || (!opt->Join && Contains(opt->Name, '#'))) {
    return {nullptr, ErrTablePrefixOrTableName};
  }
  return {std::unique_ptr<Table>(new Table(std::move(rowmeta), kvdb, opt)),
          nullptr};
}

Table::Table(std::unique_ptr<RowMeta> meta, db::KV* kvdb, Option* opt)
    : meta_(std::move(meta)),
      kvdb_(kvdb),
      opt_(opt),
      prefixes_(Prefixes(opt->Prefix, opt->Name)) {
  const std::string_view both = prefixes_;
  dataprefix_ = both.substr(0, both.size() / 2);
  metaprefix_ = both.substr(both.size() / 2);
  // At most kMaxIndex names: a pairwise look is cheaper than a set.
  const std::vector<std::string>& names = opt->Index;
  for (size_t i = 0; i < names.size() && !dup_index_; ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) {
        dup_index_ = true;
        break;
      }
    }
  }
}

std::string Table::getDataKey(std::string_view primaryKey) const {
  std::string key;
  key.reserve(dataprefix_.size() + primaryKey.size());
  key.append(dataprefix_).append(primaryKey);
  return key;
}

// The closing "-" keeps a listing of an index "addr" from also matching the entries of an index
// "addr_status".
std::string Table::indexPrefix(std::string_view indexName) const {
  std::string key;
  key.reserve(metaprefix_.size() + indexName.size() + 1);
  key.append(metaprefix_).append(indexName).push_back('-');
  return key;
}

// The 2 in the reserve stands for the two "-" added here. For table "t" under "P", index
// "addr_status", text "a:0" and key "k" give "P-t-m-addr_status-a:0-k".
std::string Table::getIndexKey(std::string_view indexName,
                               std::string_view index,
                               std::string_view primaryKey) const {
  std::string key;
  key.reserve(metaprefix_.size() + indexName.size() + index.size() +
              primaryKey.size() + 2);
  key.append(metaprefix_).append(indexName).push_back('-');
  key.append(index).push_back('-');
  key.append(primaryKey);
  return key;
}

// Leaves the row's record current in meta_, so a caller that next needs another record's text must
// call SetPayload again, as saveRow does for the old record.
Result<std::string> Table::index(const Row& row, std::string_view indexName) {
  if (Error err = meta_->SetPayload(row.Data)) return {"", err};
  return meta_->Get(indexName);
}

Error Table::setPayloadForIndex(const Row& row) {
  if (opt_->Index.empty()) return nullptr;
  return meta_->SetPayload(row.Data);
}

// DecodeRow's parts point into `value`; the key is copied out and the data decoded into the record
// made by CreateRow. Without such a record there is nothing to decode into, hence ErrNilValue.
Result<Row> Table::getRow(std::string_view value) {
  auto [parts, err] = DecodeRow(value);
  if (err) return {{}, err};
  Row row = meta_->CreateRow();
  if (row.Data == nullptr) return {{}, ErrNilValue};
  row.Primary.assign(parts.primary);
  if (Error derr = codec::Decode(parts.data, row.Data.get())) {
    return {{}, derr};
  }
  return {std::move(row), nullptr};
}

Result<Row> Table::GetData(std::string_view primaryKey) {
  // Built in a buffer kept by the table: Add looks up every new key.
  // A driver whose store was never set hands its null store on.
  if (kvdb_ == nullptr) return {{}, config::ErrNotInited};
  keybuf_.assign(dataprefix_).append(primaryKey);
  auto [value, err] = kvdb_->Get(keybuf_);
  if (err) return {{}, err};
  return getRow(value);
}

// The field look-ups run before checkKey, so a record with both a failing index text and an empty
// key reports the index error.
Result<std::string> Table::checkIndex(const std::shared_ptr<Message>& data) {
  if (data == nullptr) return {"", ErrNilValue};
  if (Error err = meta_->SetPayload(data)) return {"", err};
  if (opt_->Primary.empty()) return {"", ErrEmptyPrimaryKey};
  if (Contains(opt_->Primary, '-')) return {"", ErrPrimaryKey};
  std::string key;
  if (!isAuto()) {
    auto [text, err] = meta_->Get(opt_->Primary);
    if (err) return {"", err};
    key = std::move(text);
  }
  for (const std::string& name : opt_->Index) {
    // The text is dropped and computed again in saveRow, from the record as it is by then. A
    // record changed after queueing can therefore still fail in Save.
    if (Error err = meta_->Get(name).err) return {"", err};
  }
  if (!isAuto()) {
    if (Error err = checkKey(key)) return {"", err};
  }
  return {std::move(key), nullptr};
}

Error Table::checkKey(std::string_view key) const {
  // An empty key would store index entries with an empty value, which the
  // store takes for a deletion; a "-" in the key of an indexed row would let
  // two index entries share one key.
  if (key.empty()) return ErrEmptyPrimaryKey;
  if (!opt_->Index.empty() && Contains(key, '-')) return ErrPrimaryKey;
  return nullptr;
}

Result<std::string> Table::drawKey() {
  if (!autoinc_) {
    autoinc_.emplace(NewCount(opt_->Prefix, opt_->Name + "-autoinc-", kvdb_));
  }
  auto [n, err] = autoinc_->Inc();
  if (err) return {"", err};
  return {fmt::format("{:020d}", n), nullptr};
}

Result<Table::Found> Table::findRow(std::string_view primaryKey) {
  return findRow(primaryKey, nullptr);
}

Result<Table::Found> Table::findRow(std::string_view primaryKey, Row* read) {
  Found found;
  if (auto it = rowmap_.find(primaryKey); it != rowmap_.end()) {
    found.pending = it->second;
    return {std::move(found), nullptr};
  }
  if (deleted_.contains(primaryKey)) {
    found.deleted = true;
    return {std::move(found), nullptr};
  }
  if (read != nullptr && read->Data != nullptr && read->Primary == primaryKey) {
    found.stored = std::move(*read);
    return {std::move(found), nullptr};
  }
  auto [row, err] = GetData(primaryKey);
  if (err) return {{}, err};
  found.stored = std::move(row);
  return {std::move(found), nullptr};
}

void Table::addRowCache(Row row) {
  if (!rows_) rows_.emplace();
  Row& queued = rows_->emplace_back(std::move(row));
  const std::string_view key = queued.Primary;
  // A key given by the caller (Del, Update on an "auto" table) is not
  // checked and may hold "-".
  if (Contains(key, '-')) dup_keys_ = true;
  if (queued.Ty == table::Add || queued.Ty == table::Update) {
    rowmap_.insert_or_assign(key, &queued);
  } else if (queued.Ty == table::Del) {
    rowmap_.erase(key);
    deleted_.insert(key);
  }
}

void Table::replaceFound(Found& found, std::string_view primaryKey,
                         std::shared_ptr<Message> data) {
  // Only the data changes. The queued row keeps its Ty, so a new row stays an Add, and an Update
  // keeps `old` as the stored record however often it is replaced.
  if (found.pending != nullptr) {
    found.pending->Data = std::move(data);
    return;
  }
  Row row;
  row.Primary.assign(primaryKey);
  row.Data = std::move(data);
  if (found.deleted) {
    // Written afresh after the pending delete: every index entry of the new
    // record is set again, also those whose text did not change.
    row.Ty = table::Add;
    dup_keys_ = true;
  } else {
    row.Ty = table::Update;
    // Save compares against this record to find the index entries that have to move.
    row.old = std::move(found.stored.Data);
  }
  addRowCache(std::move(row));
}

Error Table::Add(std::shared_ptr<Message> data) {
  auto [key, cerr] = checkIndex(data);
  if (cerr) return cerr;
  // Drawn after checkIndex, so a refused record uses up no number.
  if (isAuto()) {
    auto [drawn, derr] = drawKey();
    if (derr) return derr;
    key = std::move(drawn);
  }
  auto [found, err] = findRow(key);
  if (err == config::ErrNotFound) {
    addRowCache(Row{table::Add, std::move(key), std::move(data), nullptr});
    return nullptr;
  }
  // A failed look-up is not a duplicate: report the store's own error.
  if (err) return err;
  // Also reached when the key's delete is still pending: within that batch the key can be written
  // again by Replace or Update, but not by Add.
  return ErrDupPrimaryKey;
}

Error Table::Replace(std::shared_ptr<Message> data) {
  return replaceWith(std::move(data), nullptr);
}

Error Table::ReplaceRead(Row read, std::shared_ptr<Message> data) {
  return replaceWith(std::move(data), &read);
}

Error Table::replaceWith(std::shared_ptr<Message> data, Row* read) {
  auto [key, cerr] = checkIndex(data);
  if (cerr) return cerr;
  if (isAuto()) {
    auto [drawn, derr] = drawKey();
    if (derr) return derr;
    addRowCache(Row{table::Add, std::move(drawn), std::move(data), nullptr});
    return nullptr;
  }
  auto [found, err] = findRow(key, read);
  if (err == config::ErrNotFound) {
    addRowCache(Row{table::Add, std::move(key), std::move(data), nullptr});
    return nullptr;
  }
  if (err) return err;
  replaceFound(found, key, std::move(data));
  return nullptr;
}

Error Table::Update(std::string_view primaryKey,
                    std::shared_ptr<Message> newdata) {
  auto [key, cerr] = checkIndex(newdata);
  if (cerr) return cerr;
  // An "auto" table's record does not hold its key: the caller's key is the
  // row's stored one.
  if (!isAuto() && key != primaryKey) return config::ErrInvalidParam;
  auto [found, err] = findRow(primaryKey);
  // Unlike in Replace, ErrNotFound is passed on here, so Update does not create a row.
  if (err) return err;
  replaceFound(found, primaryKey, std::move(newdata));
  return nullptr;
}

Error Table::Del(std::string_view primaryKey) {
  return delWith(primaryKey, nullptr);
}

Error Table::DelRead(Row read) {
  // The key is moved out with the row: keep a copy for the queued delete.
  const std::string key = read.Primary;
  return delWith(key, &read);
}

Error Table::delWith(std::string_view primaryKey, Row* read) {
  auto [found, err] = findRow(primaryKey, read);
  if (err) return err;
  if (found.deleted) return nullptr;
  std::shared_ptr<Message> stored;
  if (Row* p = found.pending; p != nullptr) {
    const int64_t ty = p->Ty;
    p->Ty = table::None;
    rowmap_.erase(primaryKey);
    // An add never reached the store: cancelling it is all.
    if (ty == table::Add) return nullptr;
    // Remove the index entries that are stored: the old record's.
    stored = p->old;
  } else {
    stored = std::move(found.stored.Data);
  }
  addRowCache(
      Row{table::Del, std::string(primaryKey), std::move(stored), nullptr});
  return nullptr;
}

Error Table::DelRow(const std::shared_ptr<Message>& data) {
  if (opt_->Primary.empty()) return ErrEmptyPrimaryKey;
  if (Contains(opt_->Primary, '-')) return ErrPrimaryKey;
  if (isAuto()) return config::ErrInvalidParam;
  if (data == nullptr) return ErrNilValue;
  if (Error err = meta_->SetPayload(data)) return err;
  auto [key, err] = meta_->Get(opt_->Primary);
  if (err) return err;
  // Del finds the stored record itself, so the other fields of `data` do not affect which index
  // entries are removed.
  return Del(key);
}

Error Table::DelRow(const Row& row) { return Del(row.Primary); }

// Appends as it goes, so after an error `kvs` holds part of a batch; Save drops the whole list in
// that case.
Error Table::saveRow(const Row& row, std::vector<pb::KeyValue>* kvs) {
  auto set = [kvs](std::string key, std::string value) {
    pb::KeyValue& kv = kvs->emplace_back();
    kv.set_key(std::move(key));
    kv.set_value(std::move(value));
  };
  auto del = [kvs](std::string key) {
    kvs->emplace_back().set_key(std::move(key));
  };
  auto setRow = [&]() -> Error {
    if (opt_->Join) return nullptr;
    auto [value, err] = row.Encode();
    if (err) return err;
    set(getDataKey(row.Primary), std::move(value));
    return nullptr;
  };
  switch (row.Ty) {
    case table::None:
      return nullptr;
    case table::Add: {
      if (Error err = setRow()) return err;
      // One current record serves every index text of the row.
      if (Error err = setPayloadForIndex(row)) return err;
      for (const std::string& name : opt_->Index) {
        auto [text, err] = meta_->Get(name);
        if (err) return err;
        set(getIndexKey(name, text, row.Primary), row.Primary);
      }
      return nullptr;
    }
    case table::Update: {
      if (codec::Equal(row.Data.get(), row.old.get())) return nullptr;
      if (Error err = setRow()) return err;
      for (const std::string& name : opt_->Index) {
        // index() makes the new record current again, because the pass before left the old one in
        // meta_. When a status goes from 0 to 1, "addr1:0" is deleted and "addr1:1" set, while an
        // index whose text is the same in both records is skipped.
        auto [text, err] = index(row, name);
        if (err) return err;
        if (row.old == nullptr) return ErrNilValue;
        if (Error perr = meta_->SetPayload(row.old)) return perr;
        auto [old_text, oerr] = meta_->Get(name);
        if (oerr) return oerr;
        if (text == old_text) continue;
        del(getIndexKey(name, old_text, row.Primary));
        set(getIndexKey(name, text, row.Primary), row.Primary);
      }
      return nullptr;
    }
    case table::Del: {
      if (!opt_->Join) del(getDataKey(row.Primary));
      // Del put the stored record into Data, so these texts name the entries that are in the
      // store.
      if (Error err = setPayloadForIndex(row)) return err;
      for (const std::string& name : opt_->Index) {
        auto [text, err] = meta_->Get(name);
        if (err) return err;
        del(getIndexKey(name, text, row.Primary));
      }
      return nullptr;
    }
    default:
      return NewError("save table unknow action");
  }
}

Result<std::vector<pb::KeyValue>> Table::Save() {
  // Built apart and handed over only when complete, so a failure leaves the
  // pending rows to be saved again.
  std::vector<pb::KeyValue> kvs;
  if (!rows_ && !autoinc_) return {std::move(kvs), nullptr};
  if (rows_) {
    kvs.reserve(rows_->size() * (1 + opt_->Index.size()) + 1);
    for (const Row& row : *rows_) {
      if (Error err = saveRow(row, &kvs)) return {{}, err};
    }
  }
  if (autoinc_) {
    auto [counter, cerr] = autoinc_->Save();
    if (cerr) return {{}, cerr};
    for (pb::KeyValue& kv : counter) kvs.push_back(std::move(kv));
  }
  if (dup_keys_ || dup_index_) {
    kvs.resize(util::DelDupKey(std::span<pb::KeyValue>(kvs)).size());
  }
  rowmap_.clear();
  deleted_.clear();
  if (rows_) rows_->clear();
  dup_keys_ = false;
  return {std::move(kvs), nullptr};
}

std::optional<Query> Table::GetQuery(db::KVDB* kvdb) {
  if (kvdb != nullptr) return Query(this, kvdb);
  // The cast yields null when the store cannot list, and the caller then gets nullopt.
  if (auto* own = dynamic_cast<db::KVDB*>(kvdb_)) return Query(this, own);
  return std::nullopt;
}

Result<std::vector<Row>> Table::ListIndex(
    std::string_view indexName, std::string_view prefix,
    std::optional<std::string_view> primaryKey, int32_t count,
    int32_t direction) {
  std::optional<Query> query = GetQuery();
  if (!query) return {{}, NewError("list only support KVDB interface")};
  return query->ListIndex(indexName, prefix, primaryKey, count, direction);
}

}  // namespace quarnel::table
