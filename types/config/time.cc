/*
 * NowUnixNano converts what Now returns, so both apply the same DeltaTime offset to the system
 * clock.
 */
#include "types/config/time.h"

namespace quarnel::config {

Clock::duration DeltaTime() { return Clock::duration::zero(); }

Clock::time_point Now() { return Clock::now() + DeltaTime(); }

int64_t NowUnixNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Now().time_since_epoch())
      .count();
}

}  // namespace quarnel::config
