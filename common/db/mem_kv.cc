#include "common/db/mem_kv.h"

#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "types/config/errors.h"

namespace quarnel::db {

void MemKV::Begin() {
  WriterLock lock(table_.Mu());
  if (!undo_) undo_.emplace();
}

Error MemKV::Commit() {
  WriterLock lock(table_.Mu());
  undo_.reset();
  return nullptr;
}

void MemKV::Rollback() {
  WriterLock lock(table_.Mu());
  if (!undo_) return;
  for (auto& [key, old] : *undo_) {
    if (old) {
      table_.PutHeld(key, *old);
    } else {
      (void)table_.DeleteHeld(key);  // absent already: nothing to undo
    }
  }
  undo_.reset();
}

Result<std::string> MemKV::Get(std::string_view key) {
  ReaderLock lock(table_.Mu());
  std::optional<std::string> v = table_.GetHeld(key);
  if (!v) return {{}, ErrNotFoundInDb};
  return {std::move(*v), nullptr};
}

Error MemKV::Set(std::string_view key, std::string_view value) {
  WriterLock lock(table_.Mu());
  if (undo_) {
    // One walk of the undo record finds both whether the key is recorded
    // and where a new entry goes.
    auto at = undo_->lower_bound(key);
    if (at == undo_->end() || at->first != key) {
      // The write itself hands back the old value: one walk of the table.
      std::optional<std::string> old = value.empty()
                                           ? table_.TakeHeld(key)
                                           : table_.ExchangeHeld(key, value);
      undo_->emplace_hint(at, std::piecewise_construct,
                          std::forward_as_tuple(key),
                          std::forward_as_tuple(std::move(old)));
      return nullptr;
    }
  }
  if (value.empty()) {
    // Removing an absent key is no failure here (the table's own delete
    // reports it, without a log record).
    (void)table_.DeleteHeld(key);
    return nullptr;
  }
  // The table's put cannot fail.
  table_.PutHeld(key, value);
  return nullptr;
}

Error MemKV::Exchange(std::string_view key, std::string_view value,
                      std::optional<std::string>* old) {
  WriterLock lock(table_.Mu());
  *old = value.empty() ? table_.TakeHeld(key) : table_.ExchangeHeld(key, value);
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
  // The table is walked directly, under its lock, rather than through a
  // cursor that finds its place again at every step.
  ReaderLock lock(table_.Mu());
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
    table_.DescendHeld(from, [&](std::string_view k, std::string_view v) {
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
  table_.AscendHeld(from, [&](std::string_view k, std::string_view v) {
    if (full()) return false;
    if (after && k == *key) return true;
    if (!k.starts_with(prefix)) return false;
    out.emplace_back(v);
    return true;
  });
  return {std::move(out), nullptr};
}

int64_t MemKV::PrefixCount(std::string_view prefix) {
  ReaderLock lock(table_.Mu());
  int64_t n = 0;
  table_.AscendHeld(prefix, [&](std::string_view k, std::string_view) {
    if (!k.starts_with(prefix)) return false;
    ++n;
    return true;
  });
  return n;
}

std::map<std::string, std::string> MemKV::Snapshot() const {
  std::map<std::string, std::string> out;
  table_.Ascend("", [&](std::string_view k, std::string_view v) {
    out.emplace(k, v);
    return true;
  });
  return out;
}

size_t MemKV::size() const { return table_.Len(); }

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
