#pragma once

// The auto-sender's timer. A coarse event-loop timer drifts and lands on the
// scheduler's granularity (about 906 ticks a second at 1 ms here), so this one
// arms a kernel timer with absolute, evenly spaced deadlines and is woken by
// the event loop when one has passed:
// - ticks that fell due while the thread was busy are not made up: at most one
//   pending tick runs when the thread is free again; a tick due after the
//   previous tick's work ended comes no sooner than half an interval after it;
// - an interval of 0 never fires, although the timer counts as enabled;
// - the interval is an unsigned number of milliseconds (a negative value taken
//   from a signed text becomes a very long interval, up to about 49.7 days).

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <QObject>

#include "common/schedule.h"
#include "common/unique_fd.h"

class QSocketNotifier;

namespace lumbrelle {

// The platform refused to create the timer.
class ETimerUnavailable : public std::runtime_error {
public:
    ETimerUnavailable() : std::runtime_error("Not enough timers available") {}
};

// For tests of the callers: while one of these lives, the platform is taken
// to refuse every new timer (the real refusal, a process out of descriptors,
// would also stop the event loop's own nested loops from starting).
class ScopedTimerRefusal {
public:
    ScopedTimerRefusal();
    ~ScopedTimerRefusal();
    ScopedTimerRefusal(const ScopedTimerRefusal&) = delete;
    ScopedTimerRefusal& operator=(const ScopedTimerRefusal&) = delete;
};

// For tests of the timer: while one of these lives, the thread is held for
// the given time right after the kernel timer is armed, as it is when it loses
// the CPU there.
class ScopedArmDelay {
public:
    explicit ScopedArmDelay(std::chrono::milliseconds delay);
    ~ScopedArmDelay();
    ScopedArmDelay(const ScopedArmDelay&) = delete;
    ScopedArmDelay& operator=(const ScopedArmDelay&) = delete;
};

class PreciseTimer : public QObject {
    Q_OBJECT

public:
    explicit PreciseTimer(QObject* parent = nullptr);
    ~PreciseTimer() override;

    std::uint32_t interval() const { return interval_; }
    bool isActive() const { return enabled_; }

    // Takes effect at once on an enabled timer: the next tick comes one
    // interval from now.
    void setInterval(std::uint32_t milliseconds);
    // Enables the timer; the first tick comes one interval from now. Throws
    // ETimerUnavailable when the platform refuses a timer, leaving the timer
    // disabled.
    void start();
    void stop();

signals:
    void timeout();

private:
    void Arm();
    void ArmAt(std::int64_t deadlineNs);
    void OnExpired();

    std::uint32_t interval_ = 1000;
    bool enabled_ = false;
    UniqueFd fd_;
    Schedule schedule_;             // CLOCK_MONOTONIC
    std::uint64_t generation_ = 0;  // changes with every start, stop or new interval
    // Declared after fd_, so it is gone before the descriptor it watches closes.
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lumbrelle
