#include "common/db/pegasus.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace quarnel::db {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds Since(Clock::time_point t0) {
  return Clock::now() - t0;
}

// Range reads ask for one page, the bounds' inclusion set per read.
MultiGetOptions PageOptions(bool start_inclusive, bool reverse) {
  MultiGetOptions o;
  o.MaxFetchCount = IteratorPageSize;
  o.MaxFetchSize = 0;
  o.StartInclusive = start_inclusive;
  // Exclusive in both directions. In reverse, the last key of the previous page becomes the next
  // stop, and an inclusive stop would list it twice.
  o.StopInclusive = false;
  o.Reverse = reverse;
  return o;
}

// The stop sort key of a range: its end, or none (empty) without one.
std::string_view StopOf(const itBase& b) {
  // An end of "" looks the same as no end here, but Iterator returns before any read when the end
  // is at or before the start, as "" is for every start.
  return b.end ? std::string_view(*b.end) : std::string_view();
}

std::string ConfigText(const PegasusConfig& cfg) {
  // Doubled braces print as single ones: servers "a" and "b" give {MetaServers:[a b]}.
  return fmt::format("{{MetaServers:[{}]}}", fmt::join(cfg.MetaServers, " "));
}

std::mutex& FactoryMu() {
  // Allocated once and never freed, so it can still be used while static objects are being
  // destroyed.
  static auto* mu = new std::mutex();
  return *mu;
}
// Callers hold FactoryMu while they read or replace the returned object.
PegasusClientFactory& Factory() {
  static auto* f = new PegasusClientFactory();
  return *f;
}

// The hash key that holds every key of the range, or ErrPegasusRange. The
// caller has ruled out a range the cluster sees as empty.
Result<std::string> RangeHashKey(const itBase& b) {
  if (!b.start) return {{}, ErrPegasusRange};
  const std::string& s = *b.start;
  std::string hash(getHashKey(s));
  // A start shorter than a hash key is a hash key of its own that holds no
  // other key. The least key after it is itself followed by a zero byte, so
  // the range stays inside it only when it stops there (the cluster never
  // lists the stop key).
  if (s.size() < HashKeyLen) {
    const bool alone = b.end && b.end->size() == s.size() + 1 &&
                       b.end->starts_with(s) && b.end->back() == '\0';
    if (!alone) return {{}, ErrPegasusRange};
    return {std::move(hash), nullptr};
  }
  // The keys of a 24-byte hash key are those that begin with it.
  std::optional<std::string> upper = bytesPrefix(hash);
  if (!upper) return {std::move(hash), nullptr};
  // The cluster never lists a key equal to the end, so an end up to the
  // hash key's bound keeps the range inside it.
  if (!b.end || *b.end > *upper) return {{}, ErrPegasusRange};
  return {std::move(hash), nullptr};
}

}  // namespace

std::string_view getHashKey(std::string_view key) {
  return key.substr(0, std::min(HashKeyLen, key.size()));
}

std::vector<std::string> parsePegasusNodes(std::string_view dir) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t comma = dir.find(',', from);
    // At the last piece comma is npos, and substr cuts the oversized count to the end of the text.
    // "a,b," gives "a", "b" and "".
    out.emplace_back(dir.substr(from, comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

SsdbBench& pdbBench() {
  static SsdbBench bench;
  return bench;
}

void SetPegasusClientFactory(PegasusClientFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMu());
  Factory() = std::move(factory);
}

// ---- cursor ---------------------------------------------------------------

PegasusIt::PegasusIt(std::shared_ptr<PegasusTable> table, itBase base)
    : table_(std::move(table)), base_(std::move(base)) {}

bool PegasusIt::readPage(std::string_view begin, bool begin_inclusive,
                         std::string_view stop, bool first,
                         const std::string* after) {
  auto [page, err] = table_->MultiGetRange(
      hash_, begin, stop, PageOptions(begin_inclusive, base_.reverse));
  if (err) {
    err_ = err;
    if (first) {
      PegasusLog().Error("create iterator error!");
    } else {
      PegasusLog().Error("get iterator next page error", "error", err, "begin",
                         std::string(begin), "end",
                         base_.end ? *base_.end : std::string(), "reverse",
                         base_.reverse);
    }
    return false;
  }
  const bool full = page.Kvs.size() >= size_t(IteratorPageSize);
  std::string last = full ? page.Kvs.back().SortKey : std::string();
  // Entries a confused cluster returns again (the page before once more, a
  // page that begins inside it) or out of order must not make the walk go
  // back or show a key twice: each entry kept lies beyond the one before it
  // and beyond `after`, the previous page's last key.
  auto beyond = [&](std::string_view mark, std::string_view k) {
    return base_.reverse ? k < mark : k > mark;
  };
  std::vector<PegasusKV> kept;
  kept.reserve(page.Kvs.size());
  for (PegasusKV& kv : page.Kvs) {
    const std::string* mark = !kept.empty() ? &kept.back().SortKey : after;
    if (mark && !beyond(*mark, kv.SortKey)) continue;
    kept.push_back(std::move(kv));
  }
  if (kept.empty()) return false;
  vals_ = std::move(kept);
  // A full page that does not move past the one before would walk forever.
  nextPage_ = full && (!after || beyond(*after, last));
  if (nextPage_) tmpEnd_ = std::move(last);
  index_ = 0;
  return true;
}

bool PegasusIt::cacheNextPage() {
  if (!table_) return false;
  bool ok;
  // The page is read into a new one; the bound is kept apart from tmpEnd_,
  // which the read replaces.
  const std::string after = tmpEnd_;
  if (base_.reverse) {
    // What follows lies between the start and the lowest key read so far.
    ok = readPage(*base_.start, true, after, false, &after);
  } else {
    ok = readPage(after, false, StopOf(base_), false, &after);
  }
  if (ok) ++pageNo_;
  return ok;
}

std::string_view PegasusIt::Key() const {
  return onEntry() ? std::string_view(vals_[size_t(index_)].SortKey)
                   : std::string_view();
}

std::string_view PegasusIt::Value() const {
  if (!onEntry()) {
    PegasusLog().Error("get iterator value error: index out of bounds");
    return {};
  }
  return vals_[size_t(index_)].Value;
}

bool PegasusIt::Valid() const {
  if (!onEntry()) return false;
  Clock::time_point t0 = Clock::now();
  bool in = base_.checkKey(vals_[size_t(index_)].SortKey);
  pdbBench().read(1, Since(t0));
  return in;
}

bool PegasusIt::Next() {
  const int64_t n = int64_t(vals_.size());
  if (index_ + 1 < n) {
    ++index_;
    return true;
  }
  // Once index_ equals n no page is requested, so further calls past the end return false without
  // a read.
  if (index_ < n && nextPage_ && cacheNextPage()) return true;
  index_ = n;
  return false;
}

bool PegasusIt::Rewind() {
  if (pageNo_ == 0) {
    if (vals_.empty()) return false;
    index_ = 0;
    return true;
  }
  // If this read fails, pageNo_ stays above 0, so the next Rewind tries the first page again
  // instead of taking a later page for it.
  if (!readPage(*base_.start, true, StopOf(base_), false)) return false;
  pageNo_ = 0;
  return true;
}

// Entries lie in cursor order, so the first match is the nearest. For "c", a forward page a, b, d
// gives index 2 and a reverse page d, b, a gives index 1. A start of -1 is raised to 0.
int64_t PegasusIt::find(std::string_view key, int64_t from) const {
  for (int64_t i = std::max<int64_t>(from, 0); i < int64_t(vals_.size()); ++i) {
    std::string_view k = vals_[size_t(i)].SortKey;
    if (base_.reverse ? k <= key : k >= key) return i;
  }
  return -1;
}

bool PegasusIt::Seek(std::string_view key) {
  int64_t found = find(key, index_);
  while (found < 0 && nextPage_) {
    if (!cacheNextPage()) break;
    found = find(key, 0);
  }
  // Nothing at or beyond the key: past the end, so that Next does not go
  // back to the page's first entry.
  index_ = found < 0 ? int64_t(vals_.size()) : found;
  return Valid();
}

// ---- store ----------------------------------------------------------------

Result<std::unique_ptr<PegasusDB>> OpenPegasusDB(
    const std::string& name, const std::string& dir,
    const PegasusClientFactory& factory, std::chrono::nanoseconds benchPeriod) {
  // The constructor is private and open to this friend function only, so make_unique cannot be
  // used.
  std::unique_ptr<PegasusDB> store(new PegasusDB());
  store->cfg_.MetaServers = parsePegasusNodes(dir);
  store->name_ = name;
  std::unique_ptr<PegasusClient> client =
      factory ? factory(store->cfg_) : nullptr;
  // Stands when there is no factory or the factory returns no client.
  Error err = ErrPegasusNoClient;
  std::shared_ptr<PegasusTable> table;
  if (client) {
    auto opened = client->OpenTable(name);
    table = std::move(opened.value);
    err = opened.err;
    if (!err && !table) err = ErrPegasusNoClient;
  }
  if (err) {
    PegasusLog().Error("connect to pegasus error!", "pegasus",
                       ConfigText(store->cfg_), "error", err);
    // The store does not own the client yet, so its destructor would not close it.
    if (client) {
      if (Error cerr = client->Close()) {
        PegasusLog().Error("database.client", "close err", cerr);
      }
    }
    // The caller gets one general error; the actual cause is only in the log.
    return {nullptr, config::ErrDataBaseDamage};
  }
  store->client_ = std::move(client);
  store->table_ = std::move(table);
  // The task captures nothing from the store, so it can keep running after the store is gone.
  StartBenchTask(benchPeriod, [] { PegasusLog().Info(pdbBench().String()); });
  return {std::move(store), nullptr};
}

Result<std::unique_ptr<PegasusDB>> NewPegasusDB(const std::string& name,
                                                const std::string& dir,
                                                int64_t) {
  PegasusClientFactory factory;
  {
    // The factory is copied under the lock and called outside it, so a slow connection does not
    // block SetPegasusClientFactory.
    std::lock_guard<std::mutex> lock(FactoryMu());
    factory = Factory();
  }
  return OpenPegasusDB(name, dir, factory);
}

PegasusDB::~PegasusDB() { Close(); }

// The pointers are reset, so a second call, such as the destructor's after an explicit Close, does
// nothing. Cursors and batches made earlier hold their own references, so the table object can
// outlive the reset, already closed.
void PegasusDB::Close() {
  if (table_) {
    if (Error err = table_->Close()) {
      PegasusLog().Error("Close", "db table error", err);
    }
    table_.reset();
  }
  if (client_) {
    if (Error err = client_->Close()) {
      PegasusLog().Error("Close", "client error", err);
    }
    client_.reset();
  }
}

Result<std::string> PegasusDB::Get(std::string_view key) {
  if (!table_) return {{}, ErrPegasusClosed};
  Clock::time_point t0 = Clock::now();
  auto [value, err] = table_->Get(getHashKey(key), key);
  if (err) return {{}, err};
  if (!value) return {{}, ErrNotFoundInDb};
  // Only reads that found a value are counted; failures and misses return earlier.
  pdbBench().read(1, Since(t0));
  return {std::move(*value), nullptr};
}

Error PegasusDB::Set(std::string_view key, std::string_view value) {
  if (!table_) return ErrPegasusClosed;
  Clock::time_point t0 = Clock::now();
  Error err = table_->Set(getHashKey(key), key, value);
  if (err) {
    PegasusLog().Error("Set", "error", err);
    return err;
  }
  pdbBench().write(1, Since(t0));
  return nullptr;
}

Error PegasusDB::Delete(std::string_view key) {
  if (!table_) return ErrPegasusClosed;
  Clock::time_point t0 = Clock::now();
  Error err = table_->Del(getHashKey(key), key);
  // Taken before logging so that the log call does not add to the measured time. Unlike Set, a
  // failed deletion is counted too.
  std::chrono::nanoseconds cost = Since(t0);
  if (err) PegasusLog().Error("Delete", "error", err);
  pdbBench().write(1, cost);
  return err;
}

std::unique_ptr<Iterator> PegasusDB::Iterator(Bytes start, Bytes end,
                                              bool reverse) {
  std::unique_ptr<PegasusIt> it(
      new PegasusIt(table_, itBase::Prepare(start, end, reverse)));
  const itBase& b = it->base_;
  if (!table_) {
    it->err_ = ErrPegasusClosed;
    return it;
  }
  // A range the cluster sees as empty (its end at or before its start)
  // needs no read.
  if (b.start && b.end && *b.end <= *b.start) return it;
  auto [hash, err] = RangeHashKey(b);
  if (err) {
    it->err_ = err;
    PegasusLog().Error("create iterator error!");
    return it;
  }
  it->hash_ = std::move(hash);
  // The result can be ignored: a failure is kept in err_, and an empty range leaves vals_ empty.
  it->readPage(*b.start, true, StopOf(b), true);
  // readPage left the cursor on entry 0; moving it back to -1 makes the first Next land on that
  // entry.
  it->index_ = -1;
  return it;
}

std::unique_ptr<Batch> PegasusDB::NewBatch(bool) {
  // After Close this passes a null table, and the batch's Write then reports ErrPegasusClosed.
  return std::make_unique<PegasusBatch>(table_);
}

// ---- batch ----------------------------------------------------------------

void PegasusBatch::Set(std::string_view key, std::string_view value) {
  // A key is kept in only one of the two containers. Write sends all puts before all deletions, so
  // a key left in both would end up deleted even when Set came last.
  auto del = batchdel_.find(key);
  if (del != batchdel_.end()) batchdel_.erase(del);
  batchset_.insert_or_assign(std::string(key), std::string(value));
  // Grows with every call, including overwrites: setting "k" to "ab" twice gives 6, though one put
  // is pending.
  size_ += int64_t(key.size() + value.size());
}

void PegasusBatch::Delete(std::string_view key) {
  auto set = batchset_.find(key);
  if (set != batchset_.end()) batchset_.erase(set);
  batchdel_.emplace(key);
  size_ += int64_t(key.size());
}

void PegasusBatch::Reset() {
  batchset_.clear();
  batchdel_.clear();
  size_ = 0;
}

Error PegasusBatch::Write() {
  if (!table_) return ErrPegasusClosed;
  Clock::time_point t0 = Clock::now();
  // Keys in order: those of one hash key (a 24-byte prefix, or a shorter key
  // alone) lie next to each other.
  std::vector<std::string_view> keys, values;
  for (auto it = batchset_.begin(); it != batchset_.end();) {
    // A view into the first key of the group; it stays valid because Write does not change the
    // containers.
    std::string_view hash = getHashKey(it->first);
    keys.clear();
    values.clear();
    for (; it != batchset_.end() && getHashKey(it->first) == hash; ++it) {
      keys.push_back(it->first);
      values.push_back(it->second);
    }
    if (Error err = table_->MultiSet(hash, keys, values)) {
      PegasusLog().Error("Write (multi_set)", "error", err);
      return err;
    }
  }
  // Deletions may follow all the puts whatever the call order was, since no key is in both
  // containers.
  for (auto it = batchdel_.begin(); it != batchdel_.end();) {
    std::string_view hash = getHashKey(*it);
    keys.clear();
    for (; it != batchdel_.end() && getHashKey(*it) == hash; ++it) {
      keys.push_back(*it);
    }
    if (Error err = table_->MultiDel(hash, keys)) {
      PegasusLog().Error("Write (multi_del)", "error", err);
      return err;
    }
  }
  // Reached only when every group was written, so a Write that stops early adds nothing to the
  // counters.
  pdbBench().write(int64_t(batchset_.size() + batchdel_.size()), Since(t0));
  return nullptr;
}

// ---- registration ---------------------------------------------------------

namespace {

void RegisterPegasusDB() {
  registerDBCreator(
      "pegasus",
      [](const std::string& name, const std::string& dir,
         int64_t cache) -> Result<std::unique_ptr<DB>> {
        // The result is unpacked and rebuilt to turn the concrete store pointer into the DB
        // pointer that the registry expects.
        auto [store, err] = NewPegasusDB(name, dir, cache);
        if (err) return {nullptr, err};
        return {std::move(store), nullptr};
      },
      false);
}

QUARNEL_INIT_STEP(kInitRankStoragePegasus, RegisterPegasusDB);

}  // namespace

}  // namespace quarnel::db
