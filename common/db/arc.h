// An adaptive replacement cache (ARC) of a fixed number of entries.
//
// ARC keeps two lists of resident entries, those seen once recently (t1) and
// those seen at least twice (t2), and two lists of the keys recently evicted
// from each (b1, b2, keys only). A hit in a ghost list moves the target size
// of t1 towards the side that would have kept the entry, so the cache adapts
// between recency and frequency without tuning.
//
// Thread safety: every operation takes the cache's own lock, so one cache
// may be shared between threads.
#ifndef QUARNEL_COMMON_DB_ARC_H_
#define QUARNEL_COMMON_DB_ARC_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "base/mutex.h"

namespace quarnel::db {

template <typename K, typename V>
class ArcCache {
 public:
  // A cache of `size` entries; a size of zero or less gives no cache and the
  // error "Must provide a positive size".
  static Result<std::unique_ptr<ArcCache>> New(int64_t size) {
    if (size <= 0) return {nullptr, NewError("Must provide a positive size")};
    return {std::unique_ptr<ArcCache>(new ArcCache(size_t(size))), nullptr};
  }
  ArcCache(const ArcCache&) = delete;
  ArcCache& operator=(const ArcCache&) = delete;

  // The value under `key`; a hit counts as a use (the entry moves to t2).
  std::optional<V> Get(const K& key) {
    MutexLock lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end() || !it->second.resident()) return std::nullopt;
    Entry& e = it->second;
    if (e.list == kT1)
      Move(e, kT2);
    else
      Touch(e);
    return *e.value;
  }

  // Files `value` under `key`, evicting as the ARC rules say when full.
  void Add(K key, V value) {
    MutexLock lock(mu_);
    auto it = index_.find(key);
    if (it != index_.end() && it->second.resident()) {
      Entry& e = it->second;
      e.value = std::move(value);
      if (e.list == kT1)
        Move(e, kT2);
      else
        Touch(e);
      return;
    }
    if (it != index_.end() && it->second.list == kB1) {
      // Recently evicted from t1: t1 was too small.
      size_t delta =
          std::max<size_t>(1, lists_[kB2].size() / lists_[kB1].size());
      p_ = std::min(size_, p_ + delta);
      if (Resident() >= size_) Replace(false);
      Entry& e = it->second;
      e.value = std::move(value);
      Move(e, kT2);
      return;
    }
    if (it != index_.end() && it->second.list == kB2) {
      // Recently evicted from t2: t2 was too small.
      size_t delta =
          std::max<size_t>(1, lists_[kB1].size() / lists_[kB2].size());
      p_ = delta > p_ ? 0 : p_ - delta;
      if (Resident() >= size_) Replace(true);
      Entry& e = it->second;
      e.value = std::move(value);
      Move(e, kT2);
      return;
    }
    // A new key.
    if (Resident() >= size_) Replace(false);
    // Ghost lists hold at most `size_` keys each.
    if (lists_[kB1].size() > size_ - p_ && !lists_[kB1].empty())
      DropOldest(kB1);
    if (lists_[kB2].size() > p_ && !lists_[kB2].empty()) DropOldest(kB2);
    auto [pos, inserted] = index_.try_emplace(key);
    Entry& e = pos->second;
    e.value = std::move(value);
    lists_[kT1].push_front(&pos->first);
    e.pos = lists_[kT1].begin();
    e.list = kT1;
  }

  // Whether `key` is resident; not a use.
  bool Contains(const K& key) const {
    MutexLock lock(mu_);
    auto it = index_.find(key);
    return it != index_.end() && it->second.resident();
  }

  // Removes `key` from every list.
  void Remove(const K& key) {
    MutexLock lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return;
    lists_[it->second.list].erase(it->second.pos);
    index_.erase(it);
  }

  // Drops every entry and ghost key.
  void Purge() {
    MutexLock lock(mu_);
    for (auto& l : lists_) l.clear();
    index_.clear();
    p_ = 0;
  }

  // The number of resident entries.
  size_t Len() const {
    MutexLock lock(mu_);
    return Resident();
  }
  size_t Size() const { return size_; }

 private:
  enum ListId { kT1 = 0, kT2 = 1, kB1 = 2, kB2 = 3, kNone = 4 };
  using KeyList = std::list<const K*>;
  struct Entry {
    std::optional<V> value;  // absent while the key is a ghost
    int list = kNone;
    typename KeyList::iterator pos;
    bool resident() const { return list == kT1 || list == kT2; }
  };

  explicit ArcCache(size_t size) : size_(size) {}

  size_t Resident() const QUARNEL_REQUIRES(mu_) {
    return lists_[kT1].size() + lists_[kT2].size();
  }
  void Touch(Entry& e) QUARNEL_REQUIRES(mu_) {
    lists_[e.list].splice(lists_[e.list].begin(), lists_[e.list], e.pos);
  }
  void Move(Entry& e, int to) QUARNEL_REQUIRES(mu_) {
    lists_[to].splice(lists_[to].begin(), lists_[e.list], e.pos);
    e.list = to;
  }
  void DropOldest(int l) QUARNEL_REQUIRES(mu_) {
    const K* key = lists_[l].back();
    lists_[l].pop_back();
    index_.erase(*key);
  }
  // Evicts the oldest entry of t1 or t2 into its ghost list.
  void Replace(bool in_b2) QUARNEL_REQUIRES(mu_) {
    size_t t1 = lists_[kT1].size();
    int from = (t1 > 0 && (t1 > p_ || (t1 == p_ && in_b2))) ? kT1 : kT2;
    if (lists_[from].empty()) from = from == kT1 ? kT2 : kT1;
    if (lists_[from].empty()) return;
    Entry& e = index_.find(*lists_[from].back())->second;
    e.value.reset();
    Move(e, from == kT1 ? kB1 : kB2);
  }

  const size_t size_;
  size_t p_ = 0;  // target size of t1
  mutable Mutex mu_;
  KeyList lists_[5] QUARNEL_GUARDED_BY(mu_);
  std::unordered_map<K, Entry> index_ QUARNEL_GUARDED_BY(mu_);
};

}  // namespace quarnel::db

#endif  // QUARNEL_COMMON_DB_ARC_H_
