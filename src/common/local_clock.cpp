/*
 * Supplies local time through a replaceable global clock: the system clock by default, or a scoped
 * override whose destructor restores the previous one. FixedClock hands out its queued readings
 * one per call under a mutex and keeps its state in a shared pointer, so copies advance through
 * the same queue.
 */
#include "common/local_clock.h"

#include <ctime>
#include <mutex>
#include <vector>

namespace lumbrelle {

LocalDateTime SystemClock::Now() const {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The reentrant form: thread-safe, and far cheaper than the classic call here.
    localtime_r(&now, &tm);
    // tm counts years from 1900 and months from 0, hence the offsets.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {
const SystemClock kSystemClock;
const LocalClock* g_clock = &kSystemClock;
}  // namespace

const LocalClock& CurrentClock() {
    return *g_clock;
}

ScopedClockOverride::ScopedClockOverride(const LocalClock& clock) : previous_(g_clock) {
    g_clock = &clock;
}

ScopedClockOverride::~ScopedClockOverride() {
    g_clock = previous_;
}

struct FixedClock::State {
    std::mutex mutex;
    std::vector<LocalDateTime> readings;
    size_t next = 0;
};

FixedClock::FixedClock(LocalDateTime t) : FixedClock({t}) {}

FixedClock::FixedClock(std::initializer_list<LocalDateTime> readings)
    : state_(std::make_shared<State>()) {
    state_->readings.assign(readings);
}

LocalDateTime FixedClock::Now() const {
    std::lock_guard lock(state_->mutex);
    const LocalDateTime t = state_->readings.at(state_->next);
    // With readings {a, b}, successive calls return a, b, b, b, and so on.
    if (state_->next + 1 < state_->readings.size()) ++state_->next;
    return t;
}

void FixedClock::Set(LocalDateTime t) {
    std::lock_guard lock(state_->mutex);
    state_->readings.assign({t});
    state_->next = 0;
}

}  // namespace lumbrelle
