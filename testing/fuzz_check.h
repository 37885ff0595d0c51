// Check: the fuzz harnesses' way to stop on a broken property, so that the
// fuzzer records the input. Prints "<harness>: <what>" and aborts.
#ifndef QUARNEL_TESTING_FUZZ_CHECK_H_
#define QUARNEL_TESTING_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

namespace quarnel::testfuzz {

inline void Check(bool ok, const char* harness, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", harness, what);
    std::abort();
  }
}

}  // namespace quarnel::testfuzz

#endif  // QUARNEL_TESTING_FUZZ_CHECK_H_
