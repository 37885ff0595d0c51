/*
 * Implements a key-value store over a pool of SSDB connections, together with its paging cursor
 * and its write batch. NewGoSSDB turns the server list into nodes, opens the pool and starts the
 * counter task; Get, Set and Delete then take a connection per call and count it once it has
 * succeeded. Iterator loads the first page before handing the cursor out. Next and Seek fetch
 * later pages through initKeys, Rewind goes back through readFirst, and both end in takePage,
 * which fills the page and sets the paging state. Cursors and batches hold a plain pointer to
 * their store, so the store must outlive them.
 */
#include "common/db/ssdb.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/quote.h"
#include "types/config/errors.h"

namespace quarnel::db {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds Since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() -
                                                              t0);
}

// Keeps empty pieces: "a,,b" gives "a", "", "b", and an empty input gives one empty piece, so the
// result has at least one element.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

// A decimal integer with an optional sign, as a whole; none when it is not
// one or does not fit.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool neg = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // With one sign already stripped, this rejects a second one ("--5"), blanks and a lone "-".
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  // The negative range reaches one further than the positive one. For "-9223372036854775808", u is
  // 2^63, which passes this limit, and 0 - u wraps to the same bit pattern, the smallest int64_t.
  uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (u > limit) return std::nullopt;
  return neg ? int64_t(0 - u) : int64_t(u);
}

}  // namespace

// ---- counters --------------------------------------------------------------

SsdbBench& sdbBench() {
  // Allocated once and not destroyed, so the periodic log task can still use the counters while
  // the process shuts down.
  static auto* b = new SsdbBench();
  return *b;
}

void printSsdbBenchmark() { SsdbLog().Info(sdbBench().String()); }

// ---- store -----------------------------------------------------------------

std::vector<SsdbNode> parseSsdbNode(std::string_view url) {
  std::vector<SsdbNode> nodes;
  for (std::string_view part : Split(url, ',')) {
    std::vector<std::string_view> pieces = Split(part, ':');
    // A host that itself contains ":" yields more than two pieces and is skipped. For
    // "h1:8888,h2,h3:x" the result is h1 alone.
    if (pieces.size() != 2) {
      SsdbLog().Error("invalid ssd url", "part", Cut(part));
      continue;
    }
    std::optional<int64_t> port = ParseInt(pieces[1]);
    if (!port) {
      SsdbLog().Error("invalid ssd url host port", "port", Cut(pieces[1]));
      continue;
    }
    nodes.push_back({std::string(pieces[0]), *port});
  }
  return nodes;
}

Result<std::unique_ptr<GoSSDB>> NewGoSSDB(const std::string&,
                                          const std::string& dir, int64_t) {
  std::vector<SsdbNode> nodes = parseSsdbNode(dir);
  if (nodes.empty()) {
    SsdbLog().Error("no valid ssdb instance exists, exit!");
    return {nullptr, config::ErrDataBaseDamage};
  }
  auto [pool, err] = NewSDBPool(nodes);
  if (err) {
    SsdbLog().Error("connect to ssdb error!", "ssdb", NodeText(nodes[0]));
    return {nullptr, config::ErrDataBaseDamage};
  }
  // Started after the pool has opened, so a failed open leaves no task behind.
  StartBenchTask(kBenchLogPeriod, printSsdbBenchmark);
  return {
      std::unique_ptr<GoSSDB>(new GoSSDB(std::move(pool), std::move(nodes))),
      nullptr};
}

Result<std::string> GoSSDB::Get(std::string_view key) {
  Clock::time_point t0 = Clock::now();
  auto [v, err] = pool_->get().Get(key);
  // Failed reads, a missing key included, return here and are not counted.
  if (err) return {{}, err};
  sdbBench().read(1, Since(t0));
  return {std::move(v.val), nullptr};
}

Error GoSSDB::Set(std::string_view key, std::string_view value) {
  Clock::time_point t0 = Clock::now();
  Error err = pool_->get().Set(key, value);
  if (err) {
    SsdbLog().Error("Set", "error", err);
    return err;
  }
  sdbBench().write(1, Since(t0));
  return nullptr;
}

Error GoSSDB::Delete(std::string_view key) {
  Clock::time_point t0 = Clock::now();
  Error err = pool_->get().Del(key);
  if (err) {
    SsdbLog().Error("Delete", "error", err);
    return err;
  }
  sdbBench().write(1, Since(t0));
  return nullptr;
}

std::unique_ptr<Iterator> GoSSDB::Iterator(Bytes start, Bytes end,
                                           bool reverse) {
  Clock::time_point t0 = Clock::now();
  auto it =
      std::make_unique<ssDBIt>(this, itBase::Prepare(start, end, reverse));
  // A failed or empty first read still yields a cursor, one without keys whose Next reports false.
  // A successful one counts every key of the page as a read.
  if (it->readFirst(false)) {
    sdbBench().read(int64_t(it->keys_.size()), Since(t0));
  }
  return it;
}

std::unique_ptr<Batch> GoSSDB::NewBatch(bool) {
  return std::make_unique<ssDBBatch>(this);
}

// ---- cursor ----------------------------------------------------------------

ssDBIt::ssDBIt(GoSSDB* db, itBase base) : db_(db), base_(std::move(base)) {
  const auto& s = base_.start;
  const auto& e = base_.end;
  if (!base_.reverse) {
    // Listed (begin, end]; the start key itself is asked for apart.
    begin_ = s.value_or("");
    end_ = e.value_or("");
  } else {
    // Listed [end, begin): an explicit end is part of the range, so the
    // listing begins at its successor.
    begin_ = e ? (base_.endExclusive ? *e : *e + '\0') : "";
    // The listing runs downwards, so the range's start is its second bound. With an explicit end
    // "b", begin_ is "b" plus a zero byte, the smallest string above "b", so the server's
    // exclusive first bound still lets "b" through.
    end_ = s.value_or("");
  }
}

bool ssDBIt::before(std::string_view a, std::string_view b) const {
  return base_.reverse ? a > b : a < b;
}

bool ssDBIt::takePage(std::vector<std::string> raw,
                      std::vector<std::string> head, const std::string& first) {
  // Fullness is judged on the raw listing, before any key is dropped and without the head, since
  // it tells whether the server may hold more keys.
  bool full = int64_t(raw.size()) == IteratorPageSize;
  // Copied now because the loop below moves the strings out of raw.
  std::string last = full ? raw.back() : std::string();
  bool ended = !full;
  // A listing that does not move past its first bound would walk forever.
  if (full && !first.empty() && !before(first, last)) ended = true;
  std::vector<std::string> page;
  page.reserve(head.size() + raw.size());
  for (std::string& k : head) {
    if (base_.checkKey(k)) page.push_back(std::move(k));
  }
  // A server that lists its first bound or keys behind it again (a looping
  // or overlapping page), or a page out of order, must not make the walk go
  // back or show a key twice: each key kept lies beyond the one before it
  // (the head's start key is the first bound itself).
  for (std::string& k : raw) {
    // The key that the next one must lie beyond: the last one kept, or the listing's first bound
    // while the page is empty. Forward from "c", a listing of c, d, b, e keeps d and e.
    const std::string* mark = !page.empty()   ? &page.back()
                              : first.empty() ? nullptr
                                              : &first;
    if (mark && !before(*mark, k)) continue;
    if (!base_.checkKey(k)) {
      ended = true;  // past the end bound: the range is done
      break;
    }
    page.push_back(std::move(k));
  }
  // keys_ stays as it was, so Next can park the cursor behind the old page.
  if (page.empty()) {
    nextPage_ = false;
    return false;
  }
  keys_ = std::move(page);
  nextPage_ = !ended;
  // Must come after the loop: for later pages `first` refers to tmpEnd_ itself, and the loop still
  // compares against it.
  if (nextPage_) tmpEnd_ = std::move(last);
  // The cached value is known by its position alone, and the same position now means another key.
  valueAt_ = -1;
  return true;
}

bool ssDBIt::initKeys(const std::string& first, const std::string& second) {
  SDBClient& c = db_->pool().get();
  auto [raw, err] = base_.reverse ? c.Rkeys(first, second, IteratorPageSize)
                                  : c.Keys(first, second, IteratorPageSize);
  // An error leaves nextPage_ and tmpEnd_ untouched, so a further Next asks for the same page
  // again.
  if (err) {
    SsdbLog().Error("get iterator next page error", "error", err, "begin",
                    Cut(first), "end", Cut(end_), "reverse", base_.reverse);
    return false;
  }
  return takePage(std::move(raw), {}, first);
}

bool ssDBIt::readFirst(bool again) {
  std::vector<std::string> head;
  const auto& s = base_.start;
  ::quarnel::Error err;
  if (!base_.reverse && s && !s->empty()) {
    // Nothing lies between the start key and itself followed by a zero
    // byte, so this lists the start key alone when it is stored.
    auto probe = db_->pool().get().Rkeys(*s + '\0', *s, 1);
    err = probe.err;
    if (!err && probe.value.size() == 1 && probe.value[0] == *s) {
      head.push_back(*s);
    }
  }
  std::vector<std::string> raw;
  // A failed probe skips the listing, since a page without its start key could pass for a complete
  // one.
  if (!err) {
    SDBClient& c = db_->pool().get();
    auto r = base_.reverse ? c.Rkeys(begin_, end_, IteratorPageSize)
                           : c.Keys(begin_, end_, IteratorPageSize);
    err = r.err;
    raw = std::move(r.value);
  }
  if (err) {
    if (again) {
      SsdbLog().Error("get iterator next page error", "error", err, "begin",
                      Cut(begin_), "end", Cut(end_), "reverse", base_.reverse);
    } else {
      SsdbLog().Error("get iterator error", "error", err, "keys",
                      std::vector<std::string>{});
    }
    return false;
  }
  // A found start key comes on top of the listing, so a first page can hold IteratorPageSize + 1
  // keys.
  return takePage(std::move(raw), std::move(head), begin_);
}

void ssDBIt::Close() {
  keys_.clear();
  keys_.shrink_to_fit();
  index_ = -1;
  nextPage_ = false;
  pageNo_ = 0;
  valueAt_ = -1;
  value_.clear();
}

// The view points into the current page and does not outlive its replacement or Close.
std::string_view ssDBIt::Key() const {
  if (!inPage()) return {};
  return keys_[size_t(index_)];
}

bool ssDBIt::Next() {
  // A new cursor has index_ -1, so the first Next lands on position 0 without asking the server.
  if (index_ + 1 < int64_t(keys_.size())) {
    ++index_;
    return true;
  }
  if (nextPage_ && initKeys(tmpEnd_, end_)) {
    index_ = 0;
    ++pageNo_;
    return true;
  }
  // One past the last key: inPage turns false, and repeated calls at the end of the range stay
  // here.
  index_ = int64_t(keys_.size());
  return false;
}

bool ssDBIt::Rewind() {
  if (pageNo_ > 0) {
    if (!readFirst(true)) {
      // Nothing to stand on; a later Rewind tries the first page again.
      keys_.clear();
      // Without this, Next could carry on from the old tmpEnd_. pageNo_ stays above 0, which is
      // what sends a later Rewind back to readFirst.
      nextPage_ = false;
      index_ = 0;
      return false;
    }
    index_ = 0;
    pageNo_ = 0;
    return true;
  }
  // Still on the first page, so no listing is needed; an empty one is not asked for again.
  if (keys_.empty()) return false;
  index_ = 0;
  return true;
}

int64_t ssDBIt::findInPage(std::string_view key, int64_t from) const {
  for (int64_t i = std::max<int64_t>(from, 0); i < int64_t(keys_.size()); ++i) {
    // The first key not before the target is the match, in either direction: in a reverse page d,
    // b, a, the target "c" finds b at position 1.
    if (!before(keys_[size_t(i)], key)) return i;
  }
  return -1;
}

bool ssDBIt::Seek(std::string_view key) {
  // The pages walk one way: a key behind the current page, once the walk
  // has left the first one, is found from the first page again.
  if (pageNo_ > 0 && !keys_.empty() && before(key, keys_.front())) {
    if (!Rewind()) return false;
  }
  // Searches from the front of the page rather than from index_, so seeking backwards within a
  // page works. With pages (a, c) and (e, g), Seek("d") finds nothing in the first, loads the
  // second and stands on e.
  int64_t pos = findInPage(key, 0);
  while (pos < 0 && nextPage_) {
    if (!initKeys(tmpEnd_, end_)) break;
    ++pageNo_;
    index_ = 0;
    pos = findInPage(key, 0);
  }
  // A miss, or a listing that failed, parks the cursor behind the page, and Valid then reports
  // false.
  index_ = pos < 0 ? int64_t(keys_.size()) : pos;
  return Valid();
}

bool ssDBIt::Valid() const {
  if (!inPage()) return false;
  Clock::time_point t0 = Clock::now();
  bool ok = base_.checkKey(keys_[size_t(index_)]);
  sdbBench().read(1, Since(t0));
  return ok;
}

std::string_view ssDBIt::Value() const {
  if (!inPage()) return {};
  // Cannot match by accident on -1, because inPage has already ruled out a negative index_.
  if (valueAt_ == index_) return value_;
  const std::string& key = keys_[size_t(index_)];
  auto [v, err] = db_->Get(key);
  if (err) {
    SsdbLog().Error("get iterator value error", "key", Cut(key), "error", err);
    // Forgetting the position makes the next call at this key fetch again instead of returning the
    // empty text as its value.
    valueAt_ = -1;
    value_.clear();
    return {};
  }
  value_ = std::move(v);
  valueAt_ = index_;
  return value_;
}

// ---- batch -----------------------------------------------------------------

void ssDBBatch::Set(std::string_view key, std::string_view value) {
  std::string k(key);
  // Set and Delete each remove the key from the other map, so no key is in both and the last
  // operation wins.
  batchdel_.erase(k);
  // Adds up over repeated calls: setting "a" to "xy" twice gives a size of 6 while ValueLen is 1.
  size_ += int64_t(key.size() + value.size());
  batchset_.insert_or_assign(std::move(k), std::string(value));
}

void ssDBBatch::Delete(std::string_view key) {
  std::string k(key);
  batchset_.erase(k);
  size_ += int64_t(key.size());
  batchdel_.insert_or_assign(std::move(k), true);
}

void ssDBBatch::Reset() {
  batchset_.clear();
  batchdel_.clear();
  size_ = 0;
}

Error ssDBBatch::Write() {
  Clock::time_point t0 = Clock::now();
  if (!batchset_.empty()) {
    Error err = db_->pool().get().MultiSet(batchset_);
    if (err) {
      SsdbLog().Error("Write (multi_set)", "error", err);
      return err;
    }
  }
  if (!batchdel_.empty()) {
    std::vector<std::string> keys;
    keys.reserve(batchdel_.size());
    for (const auto& [k, v] : batchdel_) keys.push_back(k);
    // The values have already been sent at this point, so a failure here leaves them written and
    // the deletions not confirmed. The queue is kept, and another Write sends both parts again.
    Error err = db_->pool().get().MultiDel(keys);
    if (err) {
      SsdbLog().Error("Write (multi_del)", "error", err);
      return err;
    }
  }
  // Reached once both parts have succeeded; an empty batch sends nothing and records zero writes.
  sdbBench().write(int64_t(batchset_.size() + batchdel_.size()), Since(t0));
  return nullptr;
}

// ---- registration ----------------------------------------------------------

namespace {

void RegisterSsdb() {
  registerDBCreator(
      "ssdb",
      [](const std::string& name, const std::string& dir,
         int64_t cache) -> Result<std::unique_ptr<DB>> {
        // Unpacked and returned anew because the creator's result holds the base type DB, to which
        // the store pointer converts on the move.
        auto [store, err] = NewGoSSDB(name, dir, cache);
        if (err) return {nullptr, err};
        return {std::move(store), nullptr};
      },
      false);
}

QUARNEL_INIT_STEP(kInitRankStorageSsdb, RegisterSsdb);

}  // namespace

}  // namespace quarnel::db
