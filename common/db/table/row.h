// Rows of a table: the table's description (`Option`), one pending or read
// row (`Row`) with its stored encoding, and the row description (`RowMeta`)
// that a table's user supplies to give the key texts of a record.
//
// Stored row value: the primary key's length as 8 bytes, signed
// little-endian, the primary key, then the record's encoding (types/codec.h).
// The primary key "abc" with record encoding E is stored as
// 03 00 00 00 00 00 00 00 61 62 63 E.
#ifndef QUARNEL_COMMON_DB_TABLE_ROW_H_
#define QUARNEL_COMMON_DB_TABLE_ROW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/error.h"
#include "types/codec/codec.h"
#include "types/config/errors.h"

namespace quarnel::table {

using Message = codec::Message;

// Kinds of pending change, held in `Row::Ty`.
inline constexpr int64_t None = 0;    // nothing to write (also: cancelled)
inline constexpr int64_t Add = 1;     // a new row
inline constexpr int64_t Update = 2;  // new data for a stored row
inline constexpr int64_t Del = 3;     // the deletion of a stored row

// The most secondary indexes a table may have.
inline constexpr size_t kMaxIndex = 16;

// A table's description. Tables keep a pointer to it, so it must outlive
// them and must not change while they live; one Option may be shared by any
// number of tables in any number of threads. The only write a table makes
// is `NewTable` setting an empty `Primary` to "auto", once, under a
// process-wide lock.
struct Option {
  // First part of every key; a contract uses "LODB-" and its executor name.
  std::string Prefix;
  // The table's name within the prefix; no "-" (nor "#" unless Join).
  std::string Name;
  // The field whose key text is the primary key, or "auto" for keys drawn
  // from the table's counter; empty means "auto".
  std::string Primary;
  // Index entries only, no row values.
  bool Join = false;
  // Names of the secondary indexes, in order, at most kMaxIndex.
  std::vector<std::string> Index;
};

// One pending or read row. `Data` is shared with whoever queued or read it:
// the table neither copies nor changes it, so a caller must not change a
// queued record before `Save`.
struct Row {
  int64_t Ty = None;
  std::string Primary;
  std::shared_ptr<Message> Data;
  // For kind Update: the record as stored, which the update replaces. Set
  // by the table only.
  std::shared_ptr<Message> old;

  // The stored value: length, primary key, encoding of Data. Fails with the
  // codec's error when Data does not encode (null, or invalid UTF-8 in a
  // checked text).
  [[nodiscard]] Result<std::string> Encode() const;
};

// A stored row value split into its parts; views into the value given.
struct RowParts {
  std::string_view primary;
  std::string_view data;  // the record's encoding
};

// Splits a stored row value. A value of 8 bytes or fewer, a negative length
// or one reaching past the end: config::ErrDecode.
[[nodiscard]] Result<RowParts> DecodeRow(std::string_view value);

// The row description of one table, supplied by the table's user. It holds
// one current record of the table's record type. A RowMeta belongs to its
// table and is used by one task at a time.
class RowMeta {
 public:
  virtual ~RowMeta() = default;

  // A row of kind None whose Data is a new empty record of the table's type.
  virtual Row CreateRow() = 0;
  // The key text of the field or index named `key` for the current record;
  // an error for a name it does not know.
  [[nodiscard]] virtual Result<std::string> Get(std::string_view key) = 0;
  // Makes `data` the current record (kept until the next call); a record of
  // another type, or null, gives an error.
  [[nodiscard]] virtual Error SetPayload(
      std::shared_ptr<const Message> data) = 0;
  // True while the current record is the type's empty record and Get's
  // answers depend on nothing else: NewTable then remembers, per type and
  // field name, that the primary field was found.
  virtual bool HoldsEmpty() const { return false; }
};

// A RowMeta for records of the generated type R. The record must be a
// generated R (not a record of another type, nor a dynamic record of R's
// schema); otherwise SetPayload gives config::ErrTypeAsset. Subclasses give the
// key texts (Get) and may replace CreateRow. Starts holding an empty R, so
// NewTable can check the primary field at once.
template <typename R>
class TypedRowMeta : public RowMeta {
 public:
  Row CreateRow() override {
    Row row;
    row.Data = std::make_shared<R>();
    return row;
  }

  [[nodiscard]] Error SetPayload(std::shared_ptr<const Message> data) override {
    // Generated record classes are final, so a generated R is exactly a
    // record whose dynamic type is R; a dynamic record of R's schema (same
    // descriptor, other reflection) is not. The type check is cheaper than
    // asking for the descriptor and reflection, which tables do per row.
    static_assert(std::is_final_v<R>, "R must be a generated record class");
    if (data == nullptr) return config::ErrTypeAsset;
    const Message& record = *data;
    if (typeid(record) != typeid(R)) return config::ErrTypeAsset;
    current_ = std::static_pointer_cast<const R>(std::move(data));
    return nullptr;
  }
  bool HoldsEmpty() const override {
    return current_.get() == &R::default_instance();
  }

 protected:
  // The current record; valid until the next SetPayload.
  const R& current() const { return *current_; }

 private:
  // Starts as the type's shared empty record, which nothing owns; tables
  // are built per use, so no record is made for it.
  std::shared_ptr<const R> current_ = std::shared_ptr<const R>(
      std::shared_ptr<const R>(), &R::default_instance());
};

}  // namespace quarnel::table

#endif  // QUARNEL_COMMON_DB_TABLE_ROW_H_
