// A least-recently-used cache of fixed capacity, safe for use by several
// threads at once. A cache may bound the size of its keys: a longer key is
// never hashed, stored or found, so outside input cannot make a look-up cost
// more than the bound or the cache hold large entries.
#ifndef QUARNEL_COMMON_LRU_H_
#define QUARNEL_COMMON_LRU_H_

#include <cstddef>
#include <cstdint>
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
  // maxKey bounds key.size() for keys that have a size (texts).
  explicit LruCache(size_t capacity, size_t maxKey = SIZE_MAX)
      : capacity_(capacity ? capacity : 1), max_key_(maxKey) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value under key, which becomes the most recently used entry; none
  // for a key above the bound.
  template <typename Q>
  std::optional<V> Get(const Q& key) {
    if (!Fits(key)) return std::nullopt;
    MutexLock lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    items_.splice(items_.begin(), items_, it->second);
    return it->second->second;
  }

  // Files value under key as the most recently used entry, dropping the
  // least recently used one when the cache is full. A key above the bound is
  // dropped before it is copied or hashed, so callers pass a view as it is.
  template <typename Q>
  void Add(Q&& q, V value) {
    if (!Fits(q)) return;
    K key(std::forward<Q>(q));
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
  size_t MaxKey() const { return max_key_; }

 private:
  using List = std::list<std::pair<K, V>>;

  template <typename Q>
  bool Fits(const Q& key) const {
    if constexpr (requires { key.size(); }) {
      return key.size() <= max_key_;
    } else {
      return true;
    }
  }

  const size_t capacity_;
  const size_t max_key_;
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
