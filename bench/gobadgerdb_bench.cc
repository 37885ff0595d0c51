// The log-structured backend (RocksDB) through the DB interface beside
// RocksDB's own API with the same options and the same synced writes:
// batched writes of 100000 small keys (batches of 1000), random point reads
// and a range scan of 10000 keys, each side timed in every iteration.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "common/db/gobadgerdb.h"
#include "testing/tempdir.h"

namespace quarnel::bench {
namespace {

constexpr int kKeys = 100000;
constexpr int kBatch = 1000;
constexpr int kScan = 10000;
constexpr int kReads = 2000;

std::string Key(int i) { return fmt::format("key{:010d}", i); }
std::string Val(int i) { return fmt::format("value{:011d}", i); }

const std::vector<std::string>& Keys() {
  static auto* keys = [] {
    auto* v = new std::vector<std::string>();
    for (int i = 0; i < kKeys; ++i) v->push_back(Key(i));
    return v;
  }();
  return *keys;
}

const std::vector<int>& Order() {
  static auto* order = [] {
    auto* v = new std::vector<int>(kKeys);
    std::mt19937 rng(1);
    for (int& i : *v) i = int(rng() % kKeys);
    return v;
  }();
  return *order;
}

rocksdb::WriteOptions Synced() {
  rocksdb::WriteOptions wo;
  wo.sync = true;
  return wo;
}

// A store in a directory of its own; `fill` writes the keys once.
struct Store {
  explicit Store(bool fill) {
    db = std::move(db::NewGoBadgerDB("bench", dir.path(), 0).value);
    if (!fill) return;
    rocksdb::WriteBatch b;
    for (int i = 0; i < kKeys; ++i) b.Put(Keys()[i], Val(i));
    (void)db->DB()->Write(Synced(), &b);
    (void)db->DB()->Flush(rocksdb::FlushOptions());
  }
  testdir::TempDir dir;
  std::unique_ptr<db::GoBadgerDB> db;
};

Store& TheStore() {
  static auto* s = new Store(true);
  return *s;
}

void BM_BadgerWrite_Pair(benchmark::State& state) {
  Store a(false), b(false);
  db::DB* d = a.db.get();
  rocksdb::DB* raw = b.db->DB();
  const std::string v(16, 'w');
  Paired(
      state, kKeys,
      [&] {
        auto batch = d->NewBatch(true);
        for (int i = 0; i < kKeys; ++i) {
          batch->Set(Keys()[i], v);
          if ((i + 1) % kBatch == 0) {
            if (batch->Write()) state.SkipWithError("write");
            batch->Reset();
          }
        }
      },
      [&] {
        rocksdb::WriteBatch batch;
        for (int i = 0; i < kKeys; ++i) {
          batch.Put(Keys()[i], v);
          if ((i + 1) % kBatch == 0) {
            if (!raw->Write(Synced(), &batch).ok()) {
              state.SkipWithError("write");
            }
            batch.Clear();
          }
        }
      });
}
BENCHMARK(BM_BadgerWrite_Pair)->Unit(benchmark::kMillisecond);

void BM_BadgerGet_Pair(benchmark::State& state) {
  db::DB* d = TheStore().db.get();
  rocksdb::DB* raw = TheStore().db->DB();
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
          auto s = raw->Get(rocksdb::ReadOptions(),
                            Keys()[Order()[j++ % kKeys]], &v);
          benchmark::DoNotOptimize(s);
          benchmark::DoNotOptimize(v);
        }
      });
}
BENCHMARK(BM_BadgerGet_Pair)->Unit(benchmark::kMillisecond);

void BM_BadgerScan_Pair(benchmark::State& state) {
  db::DB* d = TheStore().db.get();
  rocksdb::DB* raw = TheStore().db->DB();
  const std::string& start = Keys()[40000];
  const std::string& end = Keys()[40000 + kScan - 1];
  Paired(
      state, kScan,
      [&] {
        auto it = d->Iterator(start, end, false);
        size_t bytes = 0;
        for (bool ok = it->Valid(); ok; ok = it->Next()) {
          bytes += it->Key().size() + it->Value().size();
        }
        benchmark::DoNotOptimize(bytes);
      },
      [&] {
        std::unique_ptr<rocksdb::Iterator> it(
            raw->NewIterator(rocksdb::ReadOptions()));
        const rocksdb::Slice e = end;
        size_t bytes = 0;
        for (it->Seek(start); it->Valid() && it->key().compare(e) <= 0;
             it->Next()) {
          bytes += it->key().size() + it->value().size();
        }
        benchmark::DoNotOptimize(bytes);
      });
}
BENCHMARK(BM_BadgerScan_Pair)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarnel::bench
