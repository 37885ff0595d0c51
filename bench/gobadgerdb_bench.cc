// The log-structured backend (RocksDB) through the DB interface beside
// RocksDB's own API with the same options and the same synced writes:
// batched writes of 100000 small keys (batches of 1000), random point reads
// and a range scan of 10000 keys, each side timed in every iteration.
#include <benchmark/benchmark.h>
#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>

#include <memory>
#include <string>

#include "bench/store_bench.h"
#include "common/db/gobadgerdb.h"
#include "testing/tempdir.h"

namespace quarnel::bench {
namespace {

using store::Keys;
using store::kKeys;
using store::kScan;
using store::Val;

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
  testdir::TempDir dir;  // outlives the store, which closes first
  std::unique_ptr<db::GoBadgerDB> db;
};

// Closed and removed at exit, so no run leaves its store behind.
Store& TheStore() {
  static Store s(true);
  return s;
}

void BM_BadgerWrite_Pair(benchmark::State& state) {
  Store a(false), b(false);
  rocksdb::DB* raw = b.db->DB();
  store::PairedBatchWrites<rocksdb::WriteBatch>(
      state, a.db.get(), true, [&](rocksdb::WriteBatch& batch) {
        return raw->Write(Synced(), &batch).ok();
      });
}
BENCHMARK(BM_BadgerWrite_Pair)->Unit(benchmark::kMillisecond);

void BM_BadgerGet_Pair(benchmark::State& state) {
  rocksdb::DB* raw = TheStore().db->DB();
  store::PairedGets(state, TheStore().db.get(), [&](const std::string& k) {
    std::string v;
    auto s = raw->Get(rocksdb::ReadOptions(), k, &v);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(v);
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
