#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace lumbrelle {

/// The wall clock in microseconds since the epoch, as a mark's time and a
/// listener's arrival time are written. The coarse clock (a tick old at
/// most) costs a third of the precise one, enough for a header that shows
/// whole seconds.
inline std::int64_t RealtimeUs(bool precise = true) {
    timespec now{};
    ::clock_gettime(precise ? CLOCK_REALTIME : CLOCK_REALTIME_COARSE, &now);
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec))
        .count();
}

}  // namespace lumbrelle
