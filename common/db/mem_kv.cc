#include "common/db/mem_kv.h"

#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "types/config/errors.h"

namespace quarnel::db {

void MemKV::Begin() {
  WriterLock lock(mu_);
  if (!undo_) undo_.emplace();
}

Error MemKV::Commit() {
  WriterLock lock(mu_);
  undo_.reset();
  return nullptr;
}

void MemKV::Rollback() {
  WriterLock lock(mu_);
  if (!undo_) return;
  for (auto& [key, old] : *undo_) {
    if (old) {
      (void)db_.Set(key, *old);  // the table's put cannot fail
    } else {
      (void)db_.DB().Delete(key);  // absent already: nothing to undo
    }
  }
  undo_.reset();
}

Result<std::string> MemKV::Get(std::string_view key) {
  ReaderLock lock(mu_);
  return db_.Get(key);
}

Error MemKV::Set(std::string_view key, std::string_view value) {
  WriterLock lock(mu_);
  MemTable& table = db_.DB();
  if (undo_) {
    // One walk of the undo record finds both whether the key is recorded
    // and where a new entry goes.
    auto at = undo_->lower_bound(key);
    if (at == undo_->end() || at->first != key) {
      // The write itself hands back the old value: one walk of the table.
      std::optional<std::string> old =
          value.empty() ? table.Take(key) : table.Exchange(key, value);
      undo_->emplace_hint(at, std::piecewise_construct,
                          std::forward_as_tuple(key),
                          std::forward_as_tuple(std::move(old)));
      return nullptr;
    }
  }
  if (value.empty()) {
    // Removing an absent key is no failure here (the table's own delete
    // reports it, without a log record).
    (void)table.Delete(key);
    return nullptr;
  }
  // The table's put cannot fail.
  table.Put(key, value);
  return nullptr;
}

Error MemKV::Exchange(std::string_view key, std::string_view value,
                      std::optional<std::string>* old) {
  WriterLock lock(mu_);
  MemTable& table = db_.DB();
  *old = value.empty() ? table.Take(key) : table.Exchange(key, value);
  if (undo_) {
    // The first write of a key since Begin records what it held.
    auto at = undo_->lower_bound(key);
    if (at == undo_->end() || at->first != key) {
      undo_->emplace_hint(at, std::piecewise_construct,
                          std::forward_as_tuple(key),
                          std::forward_as_tuple(*old));
    }
  }
  return nullptr;
}

Result<std::vector<std::string>> MemKV::List(
    std::string_view prefix, std::optional<std::string_view> key, int32_t count,
    int32_t direction) {
  if (direction != ListASC && direction != ListDESC && direction != ListSeek) {
    return {{}, config::ErrInvalidParam};
  }
  ReaderLock lock(mu_);
  std::vector<std::string> out;
  auto full = [&] { return count > 0 && out.size() >= size_t(count); };
  std::unique_ptr<Iterator> it;
  bool ok;
  // The cursor's bounds alone do not keep the listing inside the prefix: a
  // bound equal to EmptyValue (given, or the prefix's own upper bound) is no
  // bound. So every key is checked against the prefix and the start key.
  std::optional<std::string_view> below;  // descending: keys under this only
  if (direction == ListDESC) {
    // A start key inside the prefix (or before it) ends the range: the
    // store's range stops before it. A start key past the prefix is no
    // bound.
    if (key && (key->starts_with(prefix) || *key < prefix)) {
      below = *key;
      it = db_.Iterator(prefix, *key, true);
    } else {
      it = db_.Iterator(prefix, std::nullopt, true);
    }
    ok = it->Rewind();
  } else {
    it = db_.Iterator(prefix, std::nullopt, false);
    if (key) {
      ok = it->Seek(*key);
      if (ok && direction == ListASC && it->Key() == *key) ok = it->Next();
    } else {
      ok = it->Rewind();
    }
  }
  for (; ok && it->Valid() && !full(); ok = it->Next()) {
    std::string_view k = it->Key();
    if (!k.starts_with(prefix)) {
      // Descending from above the prefix: not there yet. Otherwise past it.
      if (direction == ListDESC && k > prefix) continue;
      break;
    }
    if (below && k >= *below) continue;
    out.push_back(it->ValueCopy());
  }
  return {std::move(out), nullptr};
}

int64_t MemKV::PrefixCount(std::string_view prefix) {
  ReaderLock lock(mu_);
  int64_t n = 0;
  auto it = db_.Iterator(prefix, std::nullopt, false);
  // A prefix whose upper bound is EmptyValue scans with no end.
  for (bool ok = it->Rewind(); ok && it->Key().starts_with(prefix);
       ok = it->Next()) {
    ++n;
  }
  return n;
}

std::map<std::string, std::string> MemKV::Snapshot() const {
  ReaderLock lock(mu_);
  std::map<std::string, std::string> out;
  auto it = db_.Iterator(std::nullopt, std::nullopt, false);
  for (bool ok = it->Rewind(); ok; ok = it->Next()) {
    out.emplace(it->Key(), it->Value());
  }
  return out;
}

size_t MemKV::size() const {
  ReaderLock lock(mu_);
  return db_.DB().Len();
}

Result<std::string> FaultyKV::Get(std::string_view key) {
  if (get_fault) {
    if (Error err = get_fault(key)) return {{}, err};
  }
  return inner_->Get(key);
}

Error FaultyKV::Set(std::string_view key, std::string_view value) {
  if (set_fault) {
    if (Error err = set_fault(key)) return err;
  }
  return inner_->Set(key, value);
}

Result<std::vector<std::string>> FaultyKV::List(
    std::string_view prefix, std::optional<std::string_view> key, int32_t count,
    int32_t direction) {
  if (list_fault) {
    if (Error err = list_fault(prefix)) return {{}, err};
  }
  return inner_->List(prefix, key, count, direction);
}

FaultyKV::Hook FaultyKV::FailPrefix(std::string prefix, Error err) {
  return [prefix = std::move(prefix), err](std::string_view key) -> Error {
    return key.starts_with(prefix) ? err : nullptr;
  };
}

FaultyKV::Hook FaultyKV::FailAfter(int n, Error err) {
  auto left = std::make_shared<int>(n);
  return [left, err](std::string_view) -> Error {
    if (*left > 0) {
      --*left;
      return nullptr;
    }
    return err;
  };
}

}  // namespace quarnel::db
