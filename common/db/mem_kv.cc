#include "common/db/mem_kv.h"

#include <memory>
#include <mutex>

#include "types/config/errors.h"

namespace quarnel::db {

void MemKV::Begin() {
  std::unique_lock lock(mu_);
  if (!undo_) undo_.emplace();
}

Error MemKV::Commit() {
  std::unique_lock lock(mu_);
  undo_.reset();
  return nullptr;
}

void MemKV::Rollback() {
  std::unique_lock lock(mu_);
  if (!undo_) return;
  for (auto& [key, old] : *undo_) {
    if (old) {
      data_.insert_or_assign(key, std::move(*old));
    } else {
      data_.erase(key);
    }
  }
  undo_.reset();
}

Result<std::string> MemKV::Get(std::string_view key) {
  std::shared_lock lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return {{}, config::ErrNotFound};
  return {it->second, nullptr};
}

Error MemKV::Set(std::string_view key, std::string_view value) {
  std::unique_lock lock(mu_);
  auto it = data_.find(key);
  if (undo_ && undo_->find(key) == undo_->end()) {
    std::optional<std::string> old;
    if (it != data_.end()) old = it->second;
    undo_->emplace(std::string(key), std::move(old));
  }
  if (value.empty()) {
    if (it != data_.end()) data_.erase(it);
  } else if (it != data_.end()) {
    it->second.assign(value);
  } else {
    data_.emplace(std::string(key), std::string(value));
  }
  return nullptr;
}

namespace {

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

}  // namespace

Result<std::vector<std::string>> MemKV::List(
    std::string_view prefix, std::optional<std::string_view> key, int32_t count,
    int32_t direction) {
  if (direction != ListASC && direction != ListDESC && direction != ListSeek) {
    return {{}, config::ErrInvalidParam};
  }
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  auto full = [&] { return count > 0 && out.size() >= size_t(count); };
  if (direction == ListDESC) {
    // Start at the last key below `key` (or the last key of the prefix).
    // The first key past the prefix: every key that begins with `prefix`
    // sorts before it.
    auto it = data_.lower_bound(prefix);
    while (it != data_.end() && HasPrefix(it->first, prefix)) ++it;
    if (key && (HasPrefix(*key, prefix) || *key < prefix)) {
      it = data_.lower_bound(*key);
    }
    while (it != data_.begin() && !full()) {
      --it;
      if (!HasPrefix(it->first, prefix)) break;
      out.push_back(it->second);
    }
  } else {
    auto it = data_.lower_bound(prefix);
    if (key) {
      it = direction == ListSeek ? data_.lower_bound(*key)
                                 : data_.upper_bound(*key);
      if (it != data_.end() && it->first < prefix)
        it = data_.lower_bound(prefix);
    }
    for (; it != data_.end() && !full(); ++it) {
      if (!HasPrefix(it->first, prefix)) break;
      out.push_back(it->second);
    }
  }
  return {std::move(out), nullptr};
}

int64_t MemKV::PrefixCount(std::string_view prefix) {
  std::shared_lock lock(mu_);
  int64_t n = 0;
  for (auto it = data_.lower_bound(prefix);
       it != data_.end() && HasPrefix(it->first, prefix); ++it) {
    ++n;
  }
  return n;
}

std::map<std::string, std::string> MemKV::Snapshot() const {
  std::shared_lock lock(mu_);
  return {data_.begin(), data_.end()};
}

size_t MemKV::size() const {
  std::shared_lock lock(mu_);
  return data_.size();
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
