#pragma once

#include <memory>

namespace lumbrelle {

/// Local calendar date and time to the second, as the user's clock shows it.
struct LocalDateTime {
    int year = 1899;  // "unset": a date far in the past
    int month = 12;   // 1..12
    int day = 30;     // 1..31
    int hour = 0;     // 0..23
    int minute = 0;
    int second = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

/// Source of the local date and time. Everything that stamps a message asks
/// the current clock, so tests can pin midnight, New Year or a one-digit day.
class LocalClock {
public:
    virtual ~LocalClock() = default;
    virtual LocalDateTime Now() const = 0;
};

/// The system clock in the local time zone.
class SystemClock final : public LocalClock {
public:
    LocalDateTime Now() const override;
};

/// The clock in use; the system clock unless a test replaced it.
const LocalClock& CurrentClock();

/// Replaces the clock in use until the returned guard is destroyed.
class ScopedClockOverride {
public:
    explicit ScopedClockOverride(const LocalClock& clock);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    const LocalClock* previous_;
};

/// A clock that always answers with the same time, or with a queue of times
/// (one per reading, the last one repeated) to model a reading that crosses
/// midnight or New Year between two calls.
class FixedClock final : public LocalClock {
public:
    explicit FixedClock(LocalDateTime t);
    FixedClock(std::initializer_list<LocalDateTime> readings);
    LocalDateTime Now() const override;
    void Set(LocalDateTime t);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumbrelle
