// One configuration object from the built-in text, against one secp256k1
// signature made with libsecp256k1 directly; and the peak memory and time of
// decoding the costliest text the limits allow, against a flat text of the
// same size.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <secp256k1.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "base/init.h"
#include "base/race_check.h"
#include "bench/paired.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"
#include "types/config/config_text.h"

// Heap use while counting is on: every allocation of the program, the TOML
// reader's included, goes through these.
namespace {
std::atomic<bool> counting{false};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

[[maybe_unused]] void* Allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    int64_t now = live.fetch_add(int64_t(malloc_usable_size(p)),
                                 std::memory_order_relaxed) +
                  int64_t(malloc_usable_size(p));
    int64_t old = peak.load(std::memory_order_relaxed);
    while (now > old &&
           !peak.compare_exchange_weak(old, now, std::memory_order_relaxed)) {
    }
  }
  return p;
}

[[maybe_unused]] void Release(void* p) {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    live.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}
}  // namespace

// The race checker brings operators of its own, so its builds count nothing.
#if !defined(QUARNEL_RACE_CHECKED)
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
#endif

namespace quarnel::config {
namespace {

// The exchange's fork-init callback does this in every construction.
void RegisterContract() {
  RegFork("exchange", [](const QuarnelConfigPtr& cfg) {
    cfg->RegisterDappFork("exchange", "Enable", 0);
  });
}
QUARNEL_INIT_STEP(kInitRankExchange, RegisterContract);

void BM_NewQuarnelConfig(benchmark::State& state) {
  for (auto _ : state) {
    QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
    cfg->SetTitleOnlyForTest("quarnel");
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_NewQuarnelConfig);

// The same with the text decoded anew every time: the cost that the kept
// decoding saves.
void BM_NewQuarnelConfigDecodeEachTime(benchmark::State& state) {
  for (auto _ : state) {
    ClearConfigTextCache();
    QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_NewQuarnelConfigDecodeEachTime);

// The costliest text per byte within the limits: a table name that makes
// every leaf's path as long as allowed, under "mver." so that each path is
// also kept as a versioned key and split, over the shortest lines there
// are. The flat text holds the same lines at the top level, after a comment
// as long as the table name's line.
std::string Lines(size_t size) {
  std::string lines;
  for (int i = 0; lines.size() < size; ++i) lines += fmt::format("k{}=1\n", i);
  return lines;
}

const std::string& WorstHeader() {
  static const auto* header = new std::string(
      "[mver." + std::string(250, 'a') + "." + std::string(248, 'b') + "]\n");
  return *header;
}

std::string WorstText(const std::string& lines) {
  return WorstHeader() + lines;
}

std::string FlatText(const std::string& lines) {
  return "#" + std::string(WorstHeader().size() - 2, ' ') + "\n" + lines;
}

// The peak heap use of building a configuration from the text, over what
// was in use before.
int64_t PeakOfBuilding(const std::string& text) {
  ClearConfigTextCache();
  live.store(0);
  peak.store(0);
  counting.store(true);
  {
    QuarnelConfigPtr cfg = NewQuarnelConfig(text);
    benchmark::DoNotOptimize(cfg);
    ClearConfigTextCache();
  }
  counting.store(false);
  return peak.load();
}

void BM_ConfigTextWorstAgainstFlat(benchmark::State& state) {
  const std::string lines = Lines(size_t(state.range(0)));
  const std::string worst = WorstText(lines);
  const std::string flat = FlatText(lines);
  if (worst.size() != flat.size()) state.SkipWithError("sizes differ");
#if defined(QUARNEL_RACE_CHECKED)
  state.SkipWithError("heap counting needs a build without the race checker");
#endif
  const double bytes = double(worst.size());
  const int64_t worst_peak = PeakOfBuilding(worst);
  const int64_t flat_peak = PeakOfBuilding(flat);
  bench::PairedTotals t = bench::TimePaired(
      state,
      [&] {
        ClearConfigTextCache();
        benchmark::DoNotOptimize(NewQuarnelConfig(worst));
      },
      [&] {
        ClearConfigTextCache();
        benchmark::DoNotOptimize(NewQuarnelConfig(flat));
      });
  ClearConfigTextCache();
  const double n = double(state.iterations());
  state.counters["text_bytes"] = bytes;
  state.counters["worst_peak_per_byte"] = double(worst_peak) / bytes;
  state.counters["flat_peak_per_byte"] = double(flat_peak) / bytes;
  state.counters["memory_ratio"] = double(worst_peak) / double(flat_peak);
  state.counters["worst_ns_per_byte"] = t.project_ns / n / bytes;
  state.counters["flat_ns_per_byte"] = t.reference_ns / n / bytes;
  state.counters["time_ratio"] = t.project_ns / t.reference_ns;
}
BENCHMARK(BM_ConfigTextWorstAgainstFlat)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_Secp256k1Sign(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 32> hash{};
  for (int i = 0; i < 32; ++i) {
    key[i] = static_cast<unsigned char>(i + 1);
    hash[i] = static_cast<unsigned char>(0xa0 + i);
  }
  secp256k1_ecdsa_signature sig;
  for (auto _ : state) {
    int ok = secp256k1_ecdsa_sign(ctx, &sig, hash.data(), key.data(), nullptr,
                                  nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(sig);
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Secp256k1Sign);

}  // namespace
}  // namespace quarnel::config
