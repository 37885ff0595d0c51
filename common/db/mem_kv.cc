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
  // The table is walked directly, under this store's lock (every write to
  // it takes that lock), rather than through a cursor that finds its place
  // again at every step.
  ReaderLock lock(mu_);
  const MemTable& table = db_.DB();
  std::vector<std::string> out;
  auto full = [&] { return count > 0 && out.size() >= size_t(count); };
  if (direction == ListDESC) {
    // A start key inside the prefix (or before it) ends the range: only
    // keys under it. A start key past the prefix is no bound.
    std::optional<std::string_view> below;
    if (key && (key->starts_with(prefix) || *key < prefix)) below = *key;
    // From under the start key, else under the prefix's upper bound; with
    // none (or the no-end marker for one), from the last key.
    std::optional<std::string_view> from = below;
    std::optional<std::string> upper;
    if (!from) {
      upper = bytesPrefix(prefix);
      if (upper && *upper != EmptyValue) from = *upper;
    }
    table.Descend(from, [&](std::string_view k, std::string_view v) {
      if (full()) return false;
      // Keys past the prefix (reached from the last key): not there yet.
      // Keys before it: done.
      if (!k.starts_with(prefix)) return k > prefix;
      if (below && k >= *below) return true;
      out.emplace_back(v);
      return true;
    });
    return {std::move(out), nullptr};
  }
  // Ascending from the start key (the prefix when it lies before it), and
  // strictly after it for ListASC.
  const std::string_view from = key && *key >= prefix ? *key : prefix;
  const bool after = key && direction == ListASC;
  table.Ascend(from, [&](std::string_view k, std::string_view v) {
    if (full()) return false;
    if (after && k == *key) return true;
    if (!k.starts_with(prefix)) return false;
    out.emplace_back(v);
    return true;
  });
  return {std::move(out), nullptr};
}

int64_t MemKV::PrefixCount(std::string_view prefix) {
  ReaderLock lock(mu_);
  int64_t n = 0;
  db_.DB().Ascend(prefix, [&](std::string_view k, std::string_view) {
    if (!k.starts_with(prefix)) return false;
    ++n;
    return true;
  });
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
