// Listing a table's stored rows in pages, by primary key or through one of
// its secondary indexes, through the local store's `List` (db::KVDB).
//
// A listing request names an index (the empty name, "auto", "primary" or
// the table's Primary field name list by primary key), a prefix of the key
// text to list (empty: all), the primary key of the row to continue after
// (absent: from the start), a count and a direction (db::ListASC,
// db::ListDESC), both passed to `List` unchanged. Rows that a table holds
// pending are not seen. An empty listing is config::ErrNotFound, never an
// empty list; no partial list is returned with an error.
//
// Thread safety: a query reads the store only and shares nothing but its
// table, which serves one task at a time.
#ifndef QUARNEL_COMMON_DB_TABLE_QUERY_H_
#define QUARNEL_COMMON_DB_TABLE_QUERY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/db/kv.h"
#include "common/db/table/row.h"

namespace quarnel::table {

// A table seen through the operations a listing uses.
class tabler {
 public:
  virtual ~tabler() = default;

  // The stored row of a primary key (pending rows are not consulted).
  [[nodiscard]] virtual Result<Row> GetData(std::string_view primaryKey) = 0;
  // The full index-entry key: indexPrefix(indexName), key text, "-",
  // primary key.
  virtual std::string getIndexKey(std::string_view indexName,
                                  std::string_view index,
                                  std::string_view primaryKey) const = 0;
  virtual RowMeta& getMeta() = 0;
  virtual const Option& getOpt() const = 0;
  // A row decoded from a stored row value.
  [[nodiscard]] virtual Result<Row> getRow(std::string_view value) = 0;
  // The key text of index `indexName` for the row's record.
  [[nodiscard]] virtual Result<std::string> index(
      const Row& row, std::string_view indexName) = 0;
  // The index prefix, the index name and "-".
  virtual std::string indexPrefix(std::string_view indexName) const = 0;
  // The data prefix: Prefix "-" Name "-d-".
  virtual std::string_view primaryPrefix() const = 0;
};

// A listing context over one table and one store. Both must outlive it.
class Query {
 public:
  Query(tabler* table, db::KVDB* kvdb) : table_(table), kvdb_(kvdb) {}

  // The rows whose key text for `indexName` begins with `prefix`, at most
  // `count`, in `direction` order, continuing after the row of `primaryKey`
  // when one is given. An index listing's start row must be stored and its
  // key text must begin with `prefix`, else config::ErrNotFound (a primary
  // listing checks only that the start key begins with the prefix).
  [[nodiscard]] Result<std::vector<Row>> ListIndex(
      std::string_view indexName, std::string_view prefix,
      std::optional<std::string_view> primaryKey, int32_t count,
      int32_t direction);

  // ListIndex with the prefix taken from a record: the row description's
  // key text for `indexName` (for a primary index name: for the table's
  // Primary field) of `data`. A null `data` lists without prefix.
  [[nodiscard]] Result<std::vector<Row>> List(
      std::string_view indexName, std::shared_ptr<const Message> data,
      std::optional<std::string_view> primaryKey, int32_t count,
      int32_t direction);

  // The first row of List with count 1 and direction db::ListDESC.
  [[nodiscard]] Result<Row> ListOne(std::string_view indexName,
                                    std::shared_ptr<const Message> data,
                                    std::optional<std::string_view> primaryKey);

 private:
  [[nodiscard]] Result<std::vector<Row>> listPrimary(
      std::string_view prefix, std::optional<std::string_view> primaryKey,
      int32_t count, int32_t direction);

  tabler* table_;
  db::KVDB* kvdb_;
};

// The longest leading part that key1 and key2 share, as a view into key1.
std::string_view commonPrefix(std::string_view key1, std::string_view key2);

// True for the names that always mean the primary key: "", "auto",
// "primary".
bool isPrimaryIndex(std::string_view indexName);

}  // namespace quarnel::table

#endif  // QUARNEL_COMMON_DB_TABLE_QUERY_H_
