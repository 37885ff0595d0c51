// The on-disk backend through the DB interface beside LevelDB's own API on
// the same store: batched writes of 100000 small keys, random point reads
// and a range scan of 10000 keys. The in-memory backend beside a bare
// ordered map under a reader/writer lock: point reads and writes.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving
// so that load on the machine falls on both sides alike.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <stdlib.h>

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

// Each write measure writes into a fresh store of its own, so that neither
// pays for the other's compactions.
void BM_LevelWrite_DB(benchmark::State& state) {
  Store store(false);
  db::DB* d = store.db.get();
  std::string v(16, 'w');
  for (auto _ : state) {
    auto b = d->NewBatch(false);
    for (int i = 0; i < kKeys; ++i) {
      b->Set(Keys()[i], v);
      if ((i + 1) % kBatch == 0) {
        if (b->Write()) state.SkipWithError("write");
        b->Reset();
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LevelWrite_DB)->Unit(benchmark::kMillisecond);

void BM_LevelWrite_Raw(benchmark::State& state) {
  Store store(false);
  leveldb::DB* raw = store.db->DB();
  std::string v(16, 'w');
  for (auto _ : state) {
    leveldb::WriteBatch b;
    for (int i = 0; i < kKeys; ++i) {
      b.Put(Keys()[i], v);
      if ((i + 1) % kBatch == 0) {
        if (!raw->Write(leveldb::WriteOptions(), &b).ok()) {
          state.SkipWithError("write");
        }
        b.Clear();
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LevelWrite_Raw)->Unit(benchmark::kMillisecond);

void BM_LevelGet_DB(benchmark::State& state) {
  db::DB* d = TheStore().db.get();
  size_t i = 0;
  for (auto _ : state) {
    auto r = d->Get(Keys()[Order()[i++ % kKeys]]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LevelGet_DB);

void BM_LevelGet_Raw(benchmark::State& state) {
  leveldb::DB* raw = TheStore().db->DB();
  size_t i = 0;
  for (auto _ : state) {
    std::string v;
    auto s = raw->Get(leveldb::ReadOptions(), Keys()[Order()[i++ % kKeys]], &v);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_LevelGet_Raw);

void BM_LevelScan_DB(benchmark::State& state) {
  db::DB* d = TheStore().db.get();
  const std::string& start = Keys()[40000];
  const std::string& end = Keys()[40000 + kScan - 1];
  for (auto _ : state) {
    auto it = d->Iterator(start, end, false);
    size_t n = 0, bytes = 0;
    for (bool ok = it->Rewind(); ok; ok = it->Next()) {
      bytes += it->Key().size() + it->Value().size();
      ++n;
    }
    benchmark::DoNotOptimize(bytes);
    if (n != kScan - 1) state.SkipWithError("count");
  }
  state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_LevelScan_DB)->Unit(benchmark::kMicrosecond);

void BM_LevelScan_Raw(benchmark::State& state) {
  leveldb::DB* raw = TheStore().db->DB();
  const std::string& start = Keys()[40000];
  const leveldb::Slice end = Keys()[40000 + kScan - 1];
  for (auto _ : state) {
    std::unique_ptr<leveldb::Iterator> it(
        raw->NewIterator(leveldb::ReadOptions()));
    size_t n = 0, bytes = 0;
    for (it->Seek(start); it->Valid() && it->key().compare(end) < 0;
         it->Next()) {
      bytes += it->key().size() + it->value().size();
      ++n;
    }
    benchmark::DoNotOptimize(bytes);
    if (n != kScan - 1) state.SkipWithError("count");
  }
  state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_LevelScan_Raw)->Unit(benchmark::kMicrosecond);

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

void BM_MemGet_DB(benchmark::State& state) {
  db::DB* d = &TheMem();
  size_t i = 0;
  for (auto _ : state) {
    auto r = d->Get(Keys()[Order()[i++ % kKeys]]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MemGet_DB);

void BM_MemGet_Map(benchmark::State& state) {
  BareMap& m = TheMap();
  size_t i = 0;
  for (auto _ : state) {
    std::string v;
    {
      std::shared_lock lock(m.mu);
      auto it = m.data.find(Keys()[Order()[i++ % kKeys]]);
      if (it != m.data.end()) v = it->second;
    }
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_MemGet_Map);

void BM_MemSet_DB(benchmark::State& state) {
  db::DB* d = &TheMem();
  const std::string v(16, 'w');
  size_t i = 0;
  for (auto _ : state) {
    auto err = d->Set(Keys()[Order()[i++ % kKeys]], v);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_MemSet_DB);

void BM_MemSet_Map(benchmark::State& state) {
  BareMap& m = TheMap();
  const std::string v(16, 'w');
  size_t i = 0;
  for (auto _ : state) {
    std::unique_lock lock(m.mu);
    const std::string& k = Keys()[Order()[i++ % kKeys]];
    auto it = m.data.lower_bound(k);
    if (it != m.data.end() && it->first == k) {
      it->second.assign(v);
    } else {
      m.data.emplace_hint(it, k, v);
    }
  }
}
BENCHMARK(BM_MemSet_Map);

}  // namespace
}  // namespace quarnel::bench
