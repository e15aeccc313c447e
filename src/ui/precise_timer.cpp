#include "ui/precise_timer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace lumbrelle {

namespace {
std::atomic<int> refusals{0};
}  // namespace

ScopedTimerRefusal::ScopedTimerRefusal() {
    ++refusals;
}
ScopedTimerRefusal::~ScopedTimerRefusal() {
    --refusals;
}

PreciseTimer::PreciseTimer(QObject* parent) : QObject(parent) {}

PreciseTimer::~PreciseTimer() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void PreciseTimer::setInterval(std::uint32_t milliseconds) {
    interval_ = milliseconds;
    if (enabled_) Arm();
}

void PreciseTimer::start() {
    if (fd_ < 0) {
        const int fd =
            refusals > 0 ? -1 : ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0) throw ETimerUnavailable();
        fd_ = fd;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &PreciseTimer::OnExpired);
    }
    enabled_ = true;
    Arm();
}

void PreciseTimer::stop() {
    enabled_ = false;
    ++generation_;
    if (fd_ >= 0) {
        const itimerspec off{};
        ::timerfd_settime(fd_, 0, &off, nullptr);
        // Drop an expiry that was already counted, so no tick arrives after stop.
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    }
}

namespace {

std::int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace

void PreciseTimer::Arm() {
    // A new schedule: deadlines at whole intervals from now.
    ++generation_;
    scheduleStartNs_ = MonotonicNs();
    ArmAt(interval_ == 0 ? 0 : scheduleStartNs_ + std::int64_t{interval_} * 1000000);
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
}

void PreciseTimer::ArmAt(std::int64_t deadlineNs) {
    // Zero leaves the kernel timer disarmed: enabled, yet it never fires.
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void PreciseTimer::OnExpired() {
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    if (n != static_cast<ssize_t>(sizeof expirations) || expirations == 0 || !enabled_ ||
        interval_ == 0)
        return;
    // Deadlines lie at whole intervals from the start of the schedule, so the
    // rate holds over time whenever a tick runs. This tick serves the latest
    // deadline that has passed; earlier ones missed while the thread was busy
    // are not made up.
    const std::int64_t intervalNs = std::int64_t{interval_} * 1000000;
    const std::int64_t served = (MonotonicNs() - scheduleStartNs_) / intervalNs;
    const std::uint64_t generation = generation_;
    emit timeout();
    // Stopped, or started anew, by the tick itself.
    if (!enabled_ || generation != generation_) return;
    // When the next deadline passed during this tick's work, the one pending
    // tick runs at once. Otherwise the next tick comes at its deadline, but no
    // sooner than half an interval after this tick's work ended, so a late
    // message is not followed at once by an on-time one; that costs no tick,
    // as the tick still runs before the deadline after.
    const std::int64_t next = scheduleStartNs_ + (served + 1) * intervalNs;
    const std::int64_t now = MonotonicNs();
    ArmAt(next <= now ? now : std::max(next, now + intervalNs / 2));
}

}  // namespace lumbrelle
