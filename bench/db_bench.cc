// The on-disk backend through the DB interface beside LevelDB's own API on
// the same store: batched writes of 100000 small keys, random point reads
// and a range scan of 10000 keys. The in-memory backend beside a bare
// ordered map under a reader/writer lock: point reads and writes.
//
// Each measure runs both sides in every iteration, in alternating
// order, and reports the ratio (project / reference) as a counter, so that
// load on the shared machine falls on both sides alike.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "bench/store_bench.h"
#include "common/db/goleveldb.h"
#include "common/db/memdb.h"
#include "testing/tempdir.h"

namespace quarnel::bench {
namespace {

using store::kBatch;
using store::Keys;
using store::kKeys;
using store::kReads;
using store::kScan;
using store::Order;
using store::Val;

// A store in a temporary directory of its own, removed with the object;
// `fill` writes the 100000 keys once.
struct Store {
  explicit Store(bool fill) {
    db = std::move(db::NewGoLevelDB("bench", dir.path(), 0).value);
    if (!fill) return;
    leveldb::WriteBatch b;
    for (int i = 0; i < kKeys; ++i) b.Put(Keys()[i], Val(i));
    (void)db->DB()->Write(leveldb::WriteOptions(), &b);
  }
  testdir::TempDir dir;  // outlives the store, which closes first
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

void BM_LevelWrite_Pair(benchmark::State& state) {
  Store a(false), b(false);
  leveldb::DB* raw = b.db->DB();
  store::PairedBatchWrites<leveldb::WriteBatch>(
      state, a.db.get(), false, [&](leveldb::WriteBatch& batch) {
        return raw->Write(leveldb::WriteOptions(), &batch).ok();
      });
}
BENCHMARK(BM_LevelWrite_Pair)->Unit(benchmark::kMillisecond);

void BM_LevelGet_Pair(benchmark::State& state) {
  leveldb::DB* raw = TheStore().db->DB();
  store::PairedGets(state, TheStore().db.get(), [&](const std::string& k) {
    std::string v;
    auto s = raw->Get(leveldb::ReadOptions(), k, &v);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(v);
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
  BareMap& m = TheMap();
  store::PairedGets(state, &TheMem(), [&](const std::string& k) {
    std::string v;
    {
      std::shared_lock lock(m.mu);
      auto it = m.data.find(k);
      if (it != m.data.end()) v = it->second;
    }
    benchmark::DoNotOptimize(v);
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
