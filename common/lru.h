// A least-recently-used cache of fixed capacity, safe for use by several
// threads at once.
#ifndef QUARNEL_COMMON_LRU_H_
#define QUARNEL_COMMON_LRU_H_

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/mutex.h"

namespace quarnel::common {

// Lets a cache keyed by std::string be searched with a string_view without
// making a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    return std::hash<std::string_view>()(s);
  }
};

template <typename K, typename V, typename Hash = std::hash<K>,
          typename Eq = std::equal_to<K>>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity ? capacity : 1) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value under key, which becomes the most recently used entry.
  template <typename Q>
  std::optional<V> Get(const Q& key) {
    MutexLock lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    items_.splice(items_.begin(), items_, it->second);
    return it->second->second;
  }

  // Files value under key as the most recently used entry, dropping the
  // least recently used one when the cache is full.
  void Add(K key, V value) {
    MutexLock lock(mu_);
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->second = std::move(value);
      items_.splice(items_.begin(), items_, it->second);
      return;
    }
    items_.emplace_front(key, std::move(value));
    index_.emplace(std::move(key), items_.begin());
    if (items_.size() > capacity_) {
      index_.erase(items_.back().first);
      items_.pop_back();
    }
  }

  size_t Len() const {
    MutexLock lock(mu_);
    return items_.size();
  }

  size_t Capacity() const { return capacity_; }

 private:
  using List = std::list<std::pair<K, V>>;

  const size_t capacity_;
  mutable Mutex mu_;
  List items_ QUARNEL_GUARDED_BY(mu_);
  std::unordered_map<K, typename List::iterator, Hash, Eq> index_
      QUARNEL_GUARDED_BY(mu_);
};

// A cache keyed by text, searchable with a string_view.
template <typename V>
using StringLruCache = LruCache<std::string, V, StringHash, std::equal_to<>>;

}  // namespace quarnel::common

#endif  // QUARNEL_COMMON_LRU_H_
