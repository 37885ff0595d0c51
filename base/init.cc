/*
 * Collects start-up steps in one list, then sorts and runs them once.
 */
#include "base/init.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quarnel {
namespace {

struct Step {
  int rank;
  int seq;
  const char* name;
  InitFn fn;
};

std::vector<Step>& Steps() {
  static auto* steps = new std::vector<Step>();
  return *steps;
}

}  // namespace

bool RegisterInitStep(int rank, const char* name, InitFn fn) {
  auto& steps = Steps();
  // The size before the push is the sequence number, so equal ranks run in registration order.
  steps.push_back(Step{rank, static_cast<int>(steps.size()), name, fn});
  return true;
}

void RunInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A copy, so a step that registers another cannot invalidate the loop.
    std::vector<Step> steps = Steps();
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
      return a.rank != b.rank ? a.rank < b.rank : a.seq < b.seq;
    });
    for (const Step& s : steps) s.fn();
  });
}

}  // namespace quarnel
