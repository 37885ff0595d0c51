// The core's clock.
#ifndef QUARNEL_TYPES_CONFIG_TIME_H_
#define QUARNEL_TYPES_CONFIG_TIME_H_

#include <chrono>
#include <cstdint>

namespace quarnel::config {

using Clock = std::chrono::system_clock;

// Offset added to the wall clock by Now. It is zero; nothing changes it.
Clock::duration DeltaTime();

// The wall clock plus DeltaTime.
Clock::time_point Now();

// Now in nanoseconds since 1970-01-01 UTC.
int64_t NowUnixNano();

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_TIME_H_
