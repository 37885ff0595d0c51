// Paired measures: the project's code and its reference timed in every
// iteration, in alternating order, so that load on a shared machine falls
// on both sides alike. Reports each side's time per item and their ratio
// (project / reference) as counters.
#ifndef QUARNEL_BENCH_PAIRED_H_
#define QUARNEL_BENCH_PAIRED_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace quarnel::bench {

template <typename P, typename R>
void Paired(benchmark::State& state, int64_t items, P project, R reference) {
  using Clock = std::chrono::steady_clock;
  double tp = 0, tr = 0;
  bool flip = false;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (flip) {
      reference();
    } else {
      project();
    }
    auto t1 = Clock::now();
    if (flip) {
      project();
    } else {
      reference();
    }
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

}  // namespace quarnel::bench

#endif  // QUARNEL_BENCH_PAIRED_H_
