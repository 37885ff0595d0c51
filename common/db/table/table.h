// Tables of records kept in a key-value store: each row has a primary key
// (a field's key text, or on an "auto" table a number drawn from the
// table's counter), up to 16 secondary indexes point from a key text to the
// row, and changes are queued and turned by `Save` into one list of writes
// that the caller applies. The table never writes to the store; it reads it
// to find stored rows and to load its counter.
//
// Keys (P = Option::Prefix, N = Option::Name):
//   row          P "-" N "-d-" primary                 -> row value (row.h)
//   index entry  P "-" N "-m-" index "-" text "-" primary -> primary
//   counter      P "-" N "-autoinc-"                   -> Int64 encoding
// A Join table writes index entries only.
//
// What the layout guarantees: within one table the three kinds of key never
// meet (they differ right after P "-" N "-"), distinct primary keys give
// distinct row keys, and, because index names and primary keys added to an
// indexed table hold no "-", an index-entry key names exactly one (index,
// text, primary) triple whatever the text holds. Tables under one Prefix
// with different Names never share a key, nor do tables whose Prefixes
// ("LODB-" and an executor name, which holds no "-") differ. Key texts carry no
// end mark, so a prefix listing matches every text that begins with the prefix;
// keeping distinct records' texts distinct (no separator inside a part) is the
// row description's work.
//
// Thread safety: a table, its counter and its RowMeta serve one task at a
// time. Tables built from one shared Option may live in different threads.
#ifndef QUARNEL_COMMON_DB_TABLE_TABLE_H_
#define QUARNEL_COMMON_DB_TABLE_TABLE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "common.pb.h"
#include "common/db/kv.h"
#include "common/db/table/count.h"
#include "common/db/table/errors.h"
#include "common/db/table/query.h"
#include "common/db/table/row.h"

namespace quarnel::table {

class Table;

// Builds a table over `kvdb` (which must outlive it) described by `*opt`
// (see Option for its lifetime). The row description must already hold a
// record (an empty one will do): the primary field is checked through its
// Get. Checks, first failure returned: more than 16 indexes
// (ErrTooManyIndex); an index name with "-", the name "primary", or unless
// Join one with "#" (ErrIndexKey); an empty Primary becomes "auto" in *opt;
// a Primary name with "-" (ErrPrimaryKey) or one the row description does
// not know (its error); a Name with "-", or unless Join with "#"
// (ErrTablePrefixOrTableName). Prefix is not checked.
[[nodiscard]] Result<std::unique_ptr<Table>> NewTable(
    std::unique_ptr<RowMeta> rowmeta, db::KV* kvdb, Option* opt);

class Table : public tabler {
 public:
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Queues a new row. Fails with ErrDupPrimaryKey when the key is pending
  // or stored, with the store's error when the look-up fails otherwise, and
  // with the record's check errors: the RowMeta's, ErrNilValue for null,
  // ErrEmptyPrimaryKey for an empty key text, ErrPrimaryKey for a key text
  // holding "-" on a table with indexes. On an "auto" table the key is
  // drawn from the counter. Add, Replace and Update check all this before
  // queueing anything.
  [[nodiscard]] Error Add(std::shared_ptr<Message> data);
  // Queues the record as the row of its key, stored or not. On an "auto"
  // table always a new row with a new key. After a Del of a stored row in
  // the same batch, Replace and Update write the row and all its index
  // entries afresh.
  [[nodiscard]] Error Replace(std::shared_ptr<Message> data);
  // Queues new data for an existing row. ErrInvalidParam when the record's
  // key is not `primaryKey` (on an "auto" table the record holds no key and
  // `primaryKey`, the row's stored key, is taken as given); ErrNotFound when
  // there is no such row.
  [[nodiscard]] Error Update(std::string_view primaryKey,
                             std::shared_ptr<Message> newdata);
  // Queues the deletion of a row; ErrNotFound when there is none. Deleting
  // a row added since the last Save cancels the add.
  [[nodiscard]] Error Del(std::string_view primaryKey);
  // Del of the key derived from the record. On an "auto" table a record
  // does not name its row: ErrInvalidParam (use the Row form).
  [[nodiscard]] Error DelRow(const std::shared_ptr<Message>& data);
  // Del of the row's own (stored) primary key, for rows read with GetData
  // or a listing; works on every table.
  [[nodiscard]] Error DelRow(const Row& row);
  // Replace and DelRow for a row the caller has just read with GetData and
  // hands back unchanged (its Data neither changed nor kept for changing):
  // the table takes it for the stored row instead of reading and decoding
  // it again. The results are those of Replace(data) and DelRow(read); a
  // pending change to the key, or data of another key, is looked up as
  // those do.
  [[nodiscard]] Error ReplaceRead(Row read, std::shared_ptr<Message> data);
  [[nodiscard]] Error DelRead(Row read);

  // The stored row of a primary key, read from the store; pending rows are
  // not consulted. The store's error for a missing key (ErrNotFound),
  // config::ErrDecode for a malformed value, config::ErrNotInited for a
  // table built over no store.
  [[nodiscard]] Result<Row> GetData(std::string_view primaryKey) override;
  RowMeta& GetMeta() { return *meta_; }

  // The pending rows as writes, in the order queued (each row's own key
  // before its index entries, the counter last), each key once with its
  // last value; a KeyValue without value deletes. Clears the pending rows.
  // A key text that cannot be computed or a record that does not encode
  // fails the call and leaves the pending rows as they were.
  [[nodiscard]] Result<std::vector<pb::KeyValue>> Save();

  // A query over `kvdb`, or, when null, over the table's own store if it can
  // list; otherwise nothing. The table must outlive the query.
  std::optional<Query> GetQuery(db::KVDB* kvdb = nullptr);
  // A listing (query.h) over the table's own store; an error "list only
  // support KVDB interface" when that store cannot list.
  [[nodiscard]] Result<std::vector<Row>> ListIndex(
      std::string_view indexName, std::string_view prefix,
      std::optional<std::string_view> primaryKey, int32_t count,
      int32_t direction);

  // tabler
  std::string getIndexKey(std::string_view indexName, std::string_view index,
                          std::string_view primaryKey) const override;
  RowMeta& getMeta() override { return *meta_; }
  const Option& getOpt() const override { return *opt_; }
  [[nodiscard]] Result<Row> getRow(std::string_view value) override;
  [[nodiscard]] Result<std::string> index(const Row& row,
                                          std::string_view indexName) override;
  std::string indexPrefix(std::string_view indexName) const override;
  std::string_view primaryPrefix() const override { return dataprefix_; }

 private:
  friend Result<std::unique_ptr<Table>> NewTable(std::unique_ptr<RowMeta>,
                                                 db::KV*, Option*);
  Table(std::unique_ptr<RowMeta> meta, db::KV* kvdb, Option* opt);

  bool isAuto() const { return opt_->Primary == "auto"; }
  std::string getDataKey(std::string_view primaryKey) const;
  // Makes `data` current and checks every key text a write of it needs: the
  // primary field (not on an "auto" table) and each index. Gives the
  // record's primary key, empty on an "auto" table.
  [[nodiscard]] Result<std::string> checkIndex(
      const std::shared_ptr<Message>& data);
  // Refuses primary keys that would break the key layout.
  [[nodiscard]] Error checkKey(std::string_view key) const;
  // The next counter value as a 20-digit key.
  [[nodiscard]] Result<std::string> drawKey();

  // A pending row (add or update) or, failing that, the stored one.
  struct Found {
    Row* pending = nullptr;  // in rowmap_
    Row stored;              // valid when pending is null
    bool deleted = false;    // stored, but a delete of it is pending
  };
  [[nodiscard]] Result<Found> findRow(std::string_view primaryKey);
  // findRow, taking `read` (GetData's row of the same key) for the stored
  // row.
  [[nodiscard]] Result<Found> findRow(std::string_view primaryKey, Row* read);
  void addRowCache(Row row);
  // Replace and Del, with `read` (may be null) passed on to findRow.
  [[nodiscard]] Error replaceWith(std::shared_ptr<Message> data, Row* read);
  [[nodiscard]] Error delWith(std::string_view primaryKey, Row* read);
  // Queues data for a row found by findRow, as Replace and Update do.
  void replaceFound(Found& found, std::string_view primaryKey,
                    std::shared_ptr<Message> data);
  // Makes the row's record current for its index texts; nothing on a table
  // without indexes.
  [[nodiscard]] Error setPayloadForIndex(const Row& row);
  [[nodiscard]] Error saveRow(const Row& row, std::vector<pb::KeyValue>* kvs);

  std::unique_ptr<RowMeta> meta_;
  // Pending rows in the order queued; a deque so that rowmap_ may point at
  // them and key them by views of their Primary. Made at the first queued
  // row: tables are built per use, many only to read, and an empty deque
  // already allocates.
  std::optional<std::deque<Row>> rows_;
  std::unordered_map<std::string_view, Row*> rowmap_;
  // Primary keys of stored rows whose delete is pending. A later Replace
  // or Update of such a key queues an add, so that the batch ends with the
  // new row and all of its index entries.
  std::unordered_set<std::string_view> deleted_;
  // Whether Save's list may hold a key twice. Distinct pending primary keys
  // give distinct keys (see the layout above), so only a key written again
  // after its delete, a primary key holding "-" or an index listed twice
  // can repeat one; otherwise the duplicate removal is skipped.
  bool dup_keys_ = false;
  bool dup_index_ = false;
  db::KV* kvdb_;
  Option* opt_;
  // Made at its first use: only "auto" tables draw keys, and a counter
  // never loaded saves nothing.
  std::optional<Count> autoinc_;
  // P "-" N "-d-" followed by P "-" N "-m-", in one allocation; the views
  // below point into it (the table is neither copied nor moved).
  std::string prefixes_;
  std::string_view dataprefix_;
  std::string_view metaprefix_;
  // GetData's row key, reused between calls.
  std::string keybuf_;
};

}  // namespace quarnel::table

#endif  // QUARNEL_COMMON_DB_TABLE_TABLE_H_
