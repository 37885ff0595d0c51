// The on-disk backend through the DB interface beside LevelDB's own API on
// the same store: batched writes of 100000 small keys, random point reads
// and a range scan of 10000 keys. The in-memory backend beside a bare
// ordered map under a reader/writer lock: point reads and writes.
//
// Each measure runs both sides in every iteration, in alternating
// order, and reports the ratio (project / reference) as a counter, so that
// load on the shared machine falls on both sides alike.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/db/goleveldb.h"
#include "common/db/memdb.h"

namespace quarnel::bench {
namespace {

constexpr int kKeys = 100000;
constexpr int kBatch = 1000;
constexpr int kScan = 10000;

std::string Key(int i) { return fmt::format("key{:010d}", i); }
std::string Val(int i) { return fmt::format("value{:011d}", i); }

std::vector<std::string>& Keys() {
  static auto* keys = [] {
    auto* v = new std::vector<std::string>();
    for (int i = 0; i < kKeys; ++i) v->push_back(Key(i));
    return v;
  }();
  return *keys;
}

std::vector<int>& Order() {
  static auto* order = [] {
    auto* v = new std::vector<int>(kKeys);
    std::mt19937 rng(1);
    for (int& i : *v) i = int(rng() % kKeys);
    return v;
  }();
  return *order;
}

// A store in a temporary directory of its own, removed with the object;
// `fill` writes the 100000 keys once.
struct Store {
  explicit Store(bool fill) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "quarnel-bench-XXXXXX");
    dir = mkdtemp(tmpl.data());
    db = std::move(db::NewGoLevelDB("bench", dir, 0).value);
    if (!fill) return;
    leveldb::WriteBatch b;
    for (int i = 0; i < kKeys; ++i) b.Put(Keys()[i], Val(i));
    (void)db->DB()->Write(leveldb::WriteOptions(), &b);
  }
  ~Store() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::unique_ptr<db::GoLevelDB> db;
};

// The store the reads and scans share.
Store& TheStore() {
  static Store s(true);
  return s;
}

// ---- in-memory ------------------------------------------------------------

db::GoMemDB& TheMem() {
  static auto* m = [] {
    auto* d = new db::GoMemDB();
    for (int i = 0; i < kKeys; ++i) (void)d->Set(Keys()[i], Val(i));
    return d;
  }();
  return *m;
}

// The reference: the same map under the same kind of lock, without the
// interface.
struct BareMap {
  BareMap() {
    for (int i = 0; i < kKeys; ++i) data.emplace(Keys()[i], Val(i));
  }
  std::shared_mutex mu;
  std::map<std::string, std::string, std::less<>> data;
};

BareMap& TheMap() {
  static auto* m = new BareMap();
  return *m;
}

// Times `project` and `reference` in every iteration, the order alternating,
// and reports each side's time per item and their ratio.
template <typename P, typename R>
void Paired(benchmark::State& state, int64_t items, P project, R reference) {
  using Clock = std::chrono::steady_clock;
  double tp = 0, tr = 0;
  bool flip = false;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (flip)
      reference();
    else
      project();
    auto t1 = Clock::now();
    if (flip)
      project();
    else
      reference();
    auto t2 = Clock::now();
    double first = std::chrono::duration<double, std::nano>(t1 - t0).count();
    double second = std::chrono::duration<double, std::nano>(t2 - t1).count();
    (flip ? tr : tp) += first;
    (flip ? tp : tr) += second;
    flip = !flip;
  }
  double n = double(state.iterations()) * double(items);
  state.counters["project_ns"] = tp / n;
  state.counters["reference_ns"] = tr / n;
  state.counters["ratio"] = tp / tr;
}

void BM_LevelWrite_Pair(benchmark::State& state) {
  Store a(false), b(false);
  db::DB* d = a.db.get();
  leveldb::DB* raw = b.db->DB();
  const std::string v(16, 'w');
  Paired(
      state, kKeys,
      [&] {
        auto batch = d->NewBatch(false);
        for (int i = 0; i < kKeys; ++i) {
          batch->Set(Keys()[i], v);
          if ((i + 1) % kBatch == 0) {
            if (batch->Write()) state.SkipWithError("write");
            batch->Reset();
          }
        }
      },
      [&] {
        leveldb::WriteBatch batch;
        for (int i = 0; i < kKeys; ++i) {
          batch.Put(Keys()[i], v);
          if ((i + 1) % kBatch == 0) {
            if (!raw->Write(leveldb::WriteOptions(), &batch).ok()) {
              state.SkipWithError("write");
            }
            batch.Clear();
          }
        }
      });
}
BENCHMARK(BM_LevelWrite_Pair)->Unit(benchmark::kMillisecond);

constexpr int kReads = 2000;

void BM_LevelGet_Pair(benchmark::State& state) {
  db::DB* d = TheStore().db.get();
  leveldb::DB* raw = TheStore().db->DB();
  size_t i = 0, j = 0;
  Paired(
      state, kReads,
      [&] {
        for (int n = 0; n < kReads; ++n) {
          auto r = d->Get(Keys()[Order()[i++ % kKeys]]);
          benchmark::DoNotOptimize(r);
        }
      },
      [&] {
        for (int n = 0; n < kReads; ++n) {
          std::string v;
          auto s = raw->Get(leveldb::ReadOptions(),
                            Keys()[Order()[j++ % kKeys]], &v);
          benchmark::DoNotOptimize(s);
          benchmark::DoNotOptimize(v);
        }
      });
}
BENCHMARK(BM_LevelGet_Pair)->Unit(benchmark::kMillisecond);

void BM_LevelScan_Pair(benchmark::State& state) {
  db::DB* d = TheStore().db.get();
  leveldb::DB* raw = TheStore().db->DB();
  const std::string& start = Keys()[40000];
  const std::string& end = Keys()[40000 + kScan];
  Paired(
      state, kScan,
      [&] {
        auto it = d->Iterator(start, end, false);
        size_t bytes = 0;
        for (bool ok = it->Rewind(); ok; ok = it->Next()) {
          bytes += it->Key().size() + it->Value().size();
        }
        benchmark::DoNotOptimize(bytes);
      },
      [&] {
        std::unique_ptr<leveldb::Iterator> it(
            raw->NewIterator(leveldb::ReadOptions()));
        const leveldb::Slice e = end;
        size_t bytes = 0;
        for (it->Seek(start); it->Valid() && it->key().compare(e) < 0;
             it->Next()) {
          bytes += it->key().size() + it->value().size();
        }
        benchmark::DoNotOptimize(bytes);
      });
}
BENCHMARK(BM_LevelScan_Pair)->Unit(benchmark::kMillisecond);

void BM_MemGet_Pair(benchmark::State& state) {
  db::DB* d = &TheMem();
  BareMap& m = TheMap();
  size_t i = 0, j = 0;
  Paired(
      state, kReads,
      [&] {
        for (int n = 0; n < kReads; ++n) {
          auto r = d->Get(Keys()[Order()[i++ % kKeys]]);
          benchmark::DoNotOptimize(r);
        }
      },
      [&] {
        for (int n = 0; n < kReads; ++n) {
          std::string v;
          {
            std::shared_lock lock(m.mu);
            auto it = m.data.find(Keys()[Order()[j++ % kKeys]]);
            if (it != m.data.end()) v = it->second;
          }
          benchmark::DoNotOptimize(v);
        }
      });
}
BENCHMARK(BM_MemGet_Pair)->Unit(benchmark::kMillisecond);

void BM_MemSet_Pair(benchmark::State& state) {
  db::DB* d = &TheMem();
  BareMap& m = TheMap();
  const std::string v(16, 'w');
  size_t i = 0, j = 0;
  Paired(
      state, kReads,
      [&] {
        for (int n = 0; n < kReads; ++n) {
          auto err = d->Set(Keys()[Order()[i++ % kKeys]], v);
          benchmark::DoNotOptimize(err);
        }
      },
      [&] {
        for (int n = 0; n < kReads; ++n) {
          std::unique_lock lock(m.mu);
          const std::string& k = Keys()[Order()[j++ % kKeys]];
          auto it = m.data.lower_bound(k);
          if (it != m.data.end() && it->first == k) {
            it->second.assign(v);
          } else {
            m.data.emplace_hint(it, k, v);
          }
        }
      });
}
BENCHMARK(BM_MemSet_Pair)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarnel::bench
