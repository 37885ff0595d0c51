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

// Each side's time summed over all iterations of one thread, in ns.
struct PairedTotals {
  double project_ns = 0;
  double reference_ns = 0;
};

// Runs the benchmark loop, timing `project` and `reference` in every
// iteration, the order alternating; odd threads start with the reference,
// so that with several threads both orders run at once.
template <typename P, typename R>
PairedTotals TimePaired(benchmark::State& state, P project, R reference) {
  using Clock = std::chrono::steady_clock;
  double tp = 0, tr = 0;
  bool flip = state.thread_index() % 2 == 1;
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
  return {tp, tr};
}

// TimePaired, reported as "project_ns" and "reference_ns" per item (each
// iteration handling `items`) and "ratio".
template <typename P, typename R>
void Paired(benchmark::State& state, int64_t items, P project, R reference) {
  PairedTotals t = TimePaired(state, project, reference);
  double n = double(state.iterations()) * double(items);
  state.counters["project_ns"] = t.project_ns / n;
  state.counters["reference_ns"] = t.reference_ns / n;
  state.counters["ratio"] = t.project_ns / t.reference_ns;
}

}  // namespace quarnel::bench

#endif  // QUARNEL_BENCH_PAIRED_H_
