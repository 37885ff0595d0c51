/*
 * Keeps every table in nested ordered maps behind one mutex and serves them through client and
 * table objects, which hold a shared pointer to the cluster and a closed flag of their own. The
 * factory makes a client, the client opens tables, and each of their calls locks the cluster,
 * records itself through enter and takes any injected failure before it looks at its flag or the
 * maps. A refused call is therefore recorded too. The mutex is not recursive, so code that runs
 * under it must not call the cluster's public methods.
 */
#include "common/db/pegasus_mem.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quarnel::db {

std::shared_ptr<MemPegasusCluster> MemPegasusCluster::New() {
  // The constructor is private, so make_shared cannot reach it. The object must be owned by a
  // shared_ptr from the start, because Factory calls weak_from_this.
  return std::shared_ptr<MemPegasusCluster>(new MemPegasusCluster());
}

void MemPegasusCluster::CreateTable(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  // A table that already exists keeps its entries.
  tables_.try_emplace(name);
}

void MemPegasusCluster::Fail(Op op, Error err, int times, int skip) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces an earlier plan for the same op, together with whatever was left of its counts.
  failures_[op] = Failure{std::move(err), times, skip};
}

// Skips are used up before failures: with skip 1 and times 1 the first call passes, the second
// gets the error, and the third passes again because times has reached 0. The used-up plan stays
// in the map without effect.
Error MemPegasusCluster::enter(Op op, std::string_view key, size_t n) {
  calls_.push_back(Call{op, std::string(key), n});
  auto it = failures_.find(op);
  if (it == failures_.end()) return nullptr;
  Failure& f = it->second;
  if (f.skip > 0) {
    --f.skip;
    return nullptr;
  }
  if (f.times <= 0) return nullptr;
  --f.times;
  return f.err;
}

std::vector<PegasusConfig> MemPegasusCluster::Configs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return configs_;
}

std::vector<MemPegasusCluster::Call> MemPegasusCluster::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

int MemPegasusCluster::Count(Op op) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const Call& c : calls_) n += c.op == op ? 1 : 0;
  return n;
}

void MemPegasusCluster::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

std::optional<std::string> MemPegasusCluster::Lookup(
    const std::string& table, std::string_view hashKey,
    std::string_view sortKey) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto t = tables_.find(table);
  if (t == tables_.end()) return std::nullopt;
  // The maps compare with std::less<>, so a string_view can be looked up without building a
  // string.
  auto h = t->second.find(hashKey);
  if (h == t->second.end()) return std::nullopt;
  auto e = h->second.find(sortKey);
  if (e == h->second.end()) return std::nullopt;
  return e->second;
}

size_t MemPegasusCluster::Len(const std::string& table) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto t = tables_.find(table);
  if (t == tables_.end()) return 0;
  size_t n = 0;
  for (const auto& [hash, entries] : t->second) n += entries.size();
  return n;
}

// ---- table ----------------------------------------------------------------

class MemPegasusTable : public PegasusTable {
 public:
  MemPegasusTable(std::shared_ptr<MemPegasusCluster> cluster, std::string name)
      : c_(std::move(cluster)), name_(std::move(name)) {}

  // An absent hash key or sort key is an empty optional with no error, so callers can tell a
  // missing entry from a failed call.
  Result<std::optional<std::string>> Get(std::string_view hashKey,
                                         std::string_view sortKey) override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    if (Error err = check(Op::kGet, hashKey, 1)) return {std::nullopt, err};
    Table& t = table();
    auto h = t.find(hashKey);
    if (h == t.end()) return {std::nullopt, nullptr};
    auto e = h->second.find(sortKey);
    if (e == h->second.end()) return {std::nullopt, nullptr};
    return {e->second, nullptr};
  }

  Error Set(std::string_view hashKey, std::string_view sortKey,
            std::string_view value) override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    if (Error err = check(Op::kSet, hashKey, 1)) return err;
    put(hashKey, sortKey, value);
    return nullptr;
  }

  Error Del(std::string_view hashKey, std::string_view sortKey) override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    if (Error err = check(Op::kDel, hashKey, 1)) return err;
    del(hashKey, sortKey);
    return nullptr;
  }

  // Walks all entries of the hash key in the read's order and filters them, rather than seeking to
  // the bound. An absent hash key gives an empty page without error.
  Result<MultiGetResult> MultiGetRange(std::string_view hashKey,
                                       std::string_view start,
                                       std::string_view stop,
                                       const MultiGetOptions& o) override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    MultiGetResult r;
    if (Error err = check(Op::kMultiGetRange, hashKey, 0)) return {r, err};
    Table& t = table();
    auto h = t.find(hashKey);
    if (h != t.end()) {
      auto inside = [&](const std::string& k) {
        // An empty bound leaves its side of the range open, whatever its inclusive flag says.
        if (!start.empty() && (o.StartInclusive ? k < start : k <= start)) {
          return false;
        }
        if (!stop.empty() && (o.StopInclusive ? k > stop : k >= stop)) {
          return false;
        }
        return true;
      };
      // A limit of zero or less means no limit.
      const size_t max_count =
          o.MaxFetchCount > 0 ? size_t(o.MaxFetchCount) : SIZE_MAX;
      const size_t max_size =
          o.MaxFetchSize > 0 ? size_t(o.MaxFetchSize) : SIZE_MAX;
      size_t bytes = 0;
      auto take = [&](const auto& kv) {
        // Returning true goes on with the walk: entries before the first bound have to be passed
        // over to reach the range.
        if (!inside(kv.first)) return true;
        // Tested only when a further entry of the range turns up, so AllFetched is cleared only if
        // something is left out. The size is compared before the entry is added: with a maximum of
        // 10 and entries of 6 bytes, two are taken (12 bytes) and the third stops the walk.
        if (r.Kvs.size() >= max_count || bytes >= max_size) {
          r.AllFetched = false;
          return false;
        }
        bytes += kv.first.size() + kv.second.size();
        r.Kvs.push_back(PegasusKV{kv.first, kv.second});
        return true;
      };
      const Entries& e = h->second;
      if (o.Reverse) {
        for (auto it = e.rbegin(); it != e.rend() && take(*it); ++it) {
        }
      } else {
        for (auto it = e.begin(); it != e.end() && take(*it); ++it) {
        }
      }
      goBack(e, o.Reverse ? stop : start, o, max_count, r);
    }
    // The lock has been held since check recorded this call, so the last record is still this one.
    // The count includes entries added by goBack.
    c_->calls_.back().n = r.Kvs.size();
    return {std::move(r), nullptr};
  }

  Error MultiSet(std::string_view hashKey,
                 const std::vector<std::string_view>& sortKeys,
                 const std::vector<std::string_view>& values) override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    if (Error err = check(Op::kMultiSet, hashKey, sortKeys.size())) return err;
    // Compared before the first put, so a mismatch writes nothing.
    if (sortKeys.size() != values.size()) {
      return NewError("pegasus: sort keys and values differ in number");
    }
    for (size_t i = 0; i < sortKeys.size(); ++i) {
      put(hashKey, sortKeys[i], values[i]);
    }
    return nullptr;
  }

  Error MultiDel(std::string_view hashKey,
                 const std::vector<std::string_view>& sortKeys) override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    if (Error err = check(Op::kMultiDel, hashKey, sortKeys.size())) return err;
    for (std::string_view k : sortKeys) del(hashKey, k);
    return nullptr;
  }

  // Goes to enter directly, since the record carries the table name and not a hash key. An
  // injected failure returns before the flag is set, so the table stays open and Close can be
  // called again.
  Error Close() override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    Error err = c_->enter(Op::kTableClose, name_, 0);
    if (err) return err;
    if (closed_) return ErrPegasusTableClosed;
    closed_ = true;
    return nullptr;
  }

 private:
  using Op = MemPegasusCluster::Op;
  using Table = MemPegasusCluster::Table;
  using Entries = MemPegasusCluster::Entries;

  // The range fault: the `back` entries just before the read's first bound
  // (`origin`: the start going forward, the stop in reverse), in the read's
  // order, go in front of the page, which keeps at most `max_count`.
  void goBack(const Entries& e, std::string_view origin,
              const MultiGetOptions& o, size_t max_count, MultiGetResult& r) {
    const int64_t back = c_->rangeBack_;
    if (back <= 0 || origin.empty()) return;
    std::vector<PegasusKV> front;
    if (o.Reverse) {
      // An exclusive stop is itself outside the page and counts as the nearest entry before it.
      // With keys 1 to 5, stop 3 exclusive and back 2, this collects 3 and 4, turns them into 4,
      // 3, and the page 2, 1 follows.
      auto it = o.StopInclusive ? e.upper_bound(origin) : e.lower_bound(origin);
      for (; it != e.end() && int64_t(front.size()) < back; ++it) {
        front.push_back(PegasusKV{it->first, it->second});
      }
      std::reverse(front.begin(), front.end());
    } else {
      // The iterator begins one past the nearest entry and steps down before each read. With keys
      // 1 to 5, start 3 exclusive and back 2, it collects 3 and 2, turned into 2, 3 ahead of 4, 5.
      auto it =
          o.StartInclusive ? e.lower_bound(origin) : e.upper_bound(origin);
      while (it != e.begin() && int64_t(front.size()) < back) {
        --it;
        front.push_back(PegasusKV{it->first, it->second});
      }
      std::reverse(front.begin(), front.end());
    }
    if (front.empty()) return;
    front.insert(front.end(), std::make_move_iterator(r.Kvs.begin()),
                 std::make_move_iterator(r.Kvs.end()));
    // The cut falls on the tail, which holds the page's own entries: in that example a maximum of
    // 2 leaves just 2, 3 and nothing past the start.
    if (front.size() > max_count) {
      front.resize(max_count);
      r.AllFetched = false;
    }
    r.Kvs = std::move(front);
  }

  // The order decides which error wins: an injected failure comes before a closed table, and that
  // before an empty hash key. The caller holds the lock.
  Error check(Op op, std::string_view hashKey, size_t n) {
    if (Error err = c_->enter(op, hashKey, n)) return err;
    if (closed_) return ErrPegasusTableClosed;
    if (hashKey.empty()) return ErrPegasusEmptyHashKey;
    return nullptr;
  }
  // The index would create a missing table, but OpenTable has already found this name and tables
  // are not removed.
  Table& table() { return c_->tables_[name_]; }
  void put(std::string_view hashKey, std::string_view sortKey,
           std::string_view value) {
    Table& t = table();
    auto h = t.find(hashKey);
    if (h == t.end()) h = t.emplace(std::string(hashKey), Entries()).first;
    h->second.insert_or_assign(std::string(sortKey), std::string(value));
  }
  void del(std::string_view hashKey, std::string_view sortKey) {
    Table& t = table();
    auto h = t.find(hashKey);
    if (h == t.end()) return;
    auto e = h->second.find(sortKey);
    if (e != h->second.end()) h->second.erase(e);
    // Drops a hash key with its last entry, so no empty entry map stays behind.
    if (h->second.empty()) t.erase(h);
  }

  std::shared_ptr<MemPegasusCluster> c_;
  std::string name_;
  bool closed_ = false;  // guarded by c_->mu_
};

// ---- client ---------------------------------------------------------------

class MemPegasusClient : public PegasusClient {
 public:
  explicit MemPegasusClient(std::shared_ptr<MemPegasusCluster> cluster)
      : c_(std::move(cluster)) {}

  Result<std::shared_ptr<PegasusTable>> OpenTable(
      std::string_view name) override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    if (Error err = c_->enter(Op::kOpenTable, name, 0)) return {nullptr, err};
    if (closed_) return {nullptr, ErrPegasusClientClosed};
    if (!c_->tables_.contains(name)) return {nullptr, ErrPegasusNoTable};
    return {std::make_shared<MemPegasusTable>(c_, std::string(name)), nullptr};
  }

  // Tables opened earlier stay usable, as each has its own flag; only OpenTable is refused
  // afterwards.
  Error Close() override {
    std::lock_guard<std::mutex> lock(c_->mu_);
    if (Error err = c_->enter(Op::kClientClose, "", 0)) return err;
    if (closed_) return ErrPegasusClientClosed;
    closed_ = true;
    return nullptr;
  }

 private:
  using Op = MemPegasusCluster::Op;
  std::shared_ptr<MemPegasusCluster> c_;
  bool closed_ = false;  // guarded by c_->mu_
};

PegasusClientFactory MemPegasusCluster::Factory() {
  // A weak pointer keeps a stored factory from holding the cluster alive. Once the last owner is
  // gone, the factory returns a null client.
  std::weak_ptr<MemPegasusCluster> weak = weak_from_this();
  return [weak](const PegasusConfig& cfg) -> std::unique_ptr<PegasusClient> {
    std::shared_ptr<MemPegasusCluster> c = weak.lock();
    if (!c) return nullptr;
    {
      std::lock_guard<std::mutex> lock(c->mu_);
      c->configs_.push_back(cfg);
    }
    return std::make_unique<MemPegasusClient>(std::move(c));
  };
}

}  // namespace quarnel::db
