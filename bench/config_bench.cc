// One configuration object from the built-in text, against one secp256k1
// signature made with libsecp256k1 directly.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <array>
#include <cstdint>

#include "base/init.h"
#include "types/config/cfgstring.h"
#include "types/config/config.h"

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
