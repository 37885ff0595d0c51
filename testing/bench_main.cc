// Benchmark entry point: runs the process start-up, then the benchmarks.
#include <benchmark/benchmark.h>

#include "base/init.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quarnel::RunInit();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
