// Must: the value of a Result that benchmarks and test set-up take for
// granted (a built-in key, a record that holds no text). A failure there is
// a fault of the program itself, so it prints the error and aborts rather
// than measuring or testing something else.
#ifndef QUARNEL_TESTING_MUST_H_
#define QUARNEL_TESTING_MUST_H_

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/error.h"

namespace quarnel {

template <typename T>
T Must(Result<T> r, const char* what = "") {
  if (r.err) {
    std::fprintf(stderr, "%s: %s\n", what, r.err.message().c_str());
    std::abort();
  }
  return std::move(r.value);
}

}  // namespace quarnel

#endif  // QUARNEL_TESTING_MUST_H_
