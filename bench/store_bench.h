// The data and the paired measures the storage backend benchmarks share:
// 100000 small keys in order, a fixed random read order over them, random
// point reads and batched writes through the DB interface beside a
// reference the caller passes in. Header only; the key set is built once
// and never freed.
#ifndef QUARNEL_BENCH_STORE_BENCH_H_
#define QUARNEL_BENCH_STORE_BENCH_H_

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "common/db/db.h"

namespace quarnel::bench::store {

inline constexpr int kKeys = 100000;
inline constexpr int kBatch = 1000;
inline constexpr int kScan = 10000;
inline constexpr int kReads = 2000;

inline std::string Key(int i) { return fmt::format("key{:010d}", i); }
inline std::string Val(int i) { return fmt::format("value{:011d}", i); }

// Key(0) .. Key(kKeys - 1).
inline const std::vector<std::string>& Keys() {
  static auto* keys = [] {
    auto* v = new std::vector<std::string>();
    for (int i = 0; i < kKeys; ++i) v->push_back(Key(i));
    return v;
  }();
  return *keys;
}

// kKeys indices into Keys(), the same pseudo-random order in every run.
inline const std::vector<int>& Order() {
  static auto* order = [] {
    auto* v = new std::vector<int>(kKeys);
    std::mt19937 rng(1);
    for (int& i : *v) i = int(rng() % kKeys);
    return v;
  }();
  return *order;
}

// kReads random point reads of `d` beside `raw_get(key)` on the same keys.
template <typename RawGet>
void PairedGets(benchmark::State& state, db::DB* d, RawGet raw_get) {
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
        for (int n = 0; n < kReads; ++n) raw_get(Keys()[Order()[j++ % kKeys]]);
      });
}

// All kKeys keys written in batches of kBatch through `d` (synced when
// `sync`) beside the library's own `Batch` (Put, Clear) written by
// `raw_write(batch)`, which says whether it succeeded.
template <typename Batch, typename RawWrite>
void PairedBatchWrites(benchmark::State& state, db::DB* d, bool sync,
                       RawWrite raw_write) {
  const std::string v(16, 'w');
  Paired(
      state, kKeys,
      [&] {
        auto batch = d->NewBatch(sync);
        for (int i = 0; i < kKeys; ++i) {
          batch->Set(Keys()[i], v);
          if ((i + 1) % kBatch == 0) {
            if (batch->Write()) state.SkipWithError("write");
            batch->Reset();
          }
        }
      },
      [&] {
        Batch batch;
        for (int i = 0; i < kKeys; ++i) {
          batch.Put(Keys()[i], v);
          if ((i + 1) % kBatch == 0) {
            if (!raw_write(batch)) state.SkipWithError("write");
            batch.Clear();
          }
        }
      });
}

}  // namespace quarnel::bench::store

#endif  // QUARNEL_BENCH_STORE_BENCH_H_
