/*
 * Turns a listing request into one List call on the store and its results into rows. List derives
 * a key prefix from a record and passes it to ListIndex, which sends primary names to listPrimary
 * and handles secondary indexes itself. Both paths build full store keys from the table's
 * prefixes, and both report an empty result as ErrNotFound, on which ListOne relies.
 */
#include "common/db/table/query.h"

#include <algorithm>
#include <utility>

#include "types/config/errors.h"

namespace quarnel::table {

// Callers use it as a "begins with" test by comparing the result's size with the prefix's: "ab"
// and "ax1" share "a", and 1 is not 2, so the test fails.
std::string_view commonPrefix(std::string_view key1, std::string_view key2) {
  const size_t n = std::min(key1.size(), key2.size());
  size_t i = 0;
  while (i < n && key1[i] == key2[i]) ++i;
  return key1.substr(0, i);
}

bool isPrimaryIndex(std::string_view indexName) {
  return indexName.empty() || indexName == "auto" || indexName == "primary";
}

Result<std::vector<Row>> Query::ListIndex(
    std::string_view indexName, std::string_view prefix,
    std::optional<std::string_view> primaryKey, int32_t count,
    int32_t direction) {
  if (isPrimaryIndex(indexName) || indexName == table_->getOpt().Primary) {
    return listPrimary(prefix, primaryKey, count, direction);
  }
  std::string listing = table_->indexPrefix(indexName);
  std::string start;
  // An empty primary key lists from the start here, like an absent one.
  const bool from_row = primaryKey.has_value() && !primaryKey->empty();
  if (from_row) {
    auto [row, err] = table_->GetData(*primaryKey);
    if (err) return {{}, err};
    auto [text, ierr] = table_->index(row, indexName);
    if (ierr) return {{}, ierr};
    // A start row outside the prefix would page into other rows' entries.
    if (commonPrefix(prefix, text).size() != prefix.size()) {
      return {{}, config::ErrNotFound};
    }
    // Index entries are ordered by key text and then primary key, so the start row is read first
    // to learn its text.
    start = table_->getIndexKey(indexName, text, row.Primary);
  }
  listing.append(prefix);
  auto [values, err] = kvdb_->List(
      listing, from_row ? std::optional<std::string_view>(start) : std::nullopt,
      count, direction);
  if (err) return {{}, err};
  std::vector<Row> rows;
  rows.reserve(values.size());
  // Index entries hold only primary keys, so each row costs another read, and one failed read
  // discards the whole page.
  for (const std::string& primary : values) {
    auto [row, rerr] = table_->GetData(primary);
    if (rerr) return {{}, rerr};
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return {{}, config::ErrNotFound};
  return {std::move(rows), nullptr};
}

Result<std::vector<Row>> Query::listPrimary(
    std::string_view prefix, std::optional<std::string_view> primaryKey,
    int32_t count, int32_t direction) {
  const std::string_view data_prefix = table_->primaryPrefix();
  std::string listing(data_prefix);
  std::string start;
  if (primaryKey.has_value()) {
    if (commonPrefix(prefix, *primaryKey).size() != prefix.size()) {
      return {{}, config::ErrNotFound};
    }
    // The start must be a full store key, so it gets the same data prefix as the listing.
    start = data_prefix;
    start.append(*primaryKey);
  }
  listing.append(prefix);
  auto [values, err] = kvdb_->List(listing,
                                   primaryKey.has_value()
                                       ? std::optional<std::string_view>(start)
                                       : std::nullopt,
                                   count, direction);
  if (err) return {{}, err};
  std::vector<Row> rows;
  rows.reserve(values.size());
  // Entries under the data prefix hold the rows themselves, so decoding is enough and no second
  // read is needed.
  for (const std::string& value : values) {
    auto [row, rerr] = table_->getRow(value);
    if (rerr) return {{}, rerr};
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return {{}, config::ErrNotFound};
  return {std::move(rows), nullptr};
}

Result<std::vector<Row>> Query::List(std::string_view indexName,
                                     std::shared_ptr<const Message> data,
                                     std::optional<std::string_view> primaryKey,
                                     int32_t count, int32_t direction) {
  std::string prefix;
  if (data != nullptr) {
    RowMeta& meta = table_->getMeta();
    // This is the table's own RowMeta, not a copy: the record set here replaces its payload and
    // stays after the call.
    if (Error err = meta.SetPayload(std::move(data))) return {{}, err};
    // "auto" and the other primary names are aliases, so the key text is looked up under the
    // Primary field's name.
    const std::string_view name =
        isPrimaryIndex(indexName) ? table_->getOpt().Primary : indexName;
    auto [text, err] = meta.Get(name);
    if (err) return {{}, err};
    prefix = std::move(text);
  }
  return ListIndex(indexName, prefix, primaryKey, count, direction);
}

Result<Row> Query::ListOne(std::string_view indexName,
                           std::shared_ptr<const Message> data,
                           std::optional<std::string_view> primaryKey) {
  auto [rows, err] =
      List(indexName, std::move(data), primaryKey, 1, db::ListDESC);
  if (err) return {{}, err};
  // front() is valid because List never returns an empty list without an error.
  return {std::move(rows.front()), nullptr};
}

}  // namespace quarnel::table
