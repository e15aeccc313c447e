#include "ui/precise_timer.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace lumbrelle {

namespace {
std::atomic<int> refusals{0};
}  // namespace

ScopedTimerRefusal::ScopedTimerRefusal() { ++refusals; }
ScopedTimerRefusal::~ScopedTimerRefusal() { --refusals; }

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
        const int fd = refusals > 0 ? -1 : ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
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
    if (fd_ >= 0) {
        const itimerspec off{};
        ::timerfd_settime(fd_, 0, &off, nullptr);
        // Drop an expiry that was already counted, so no tick arrives after stop.
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    }
}

void PreciseTimer::Arm() {
    itimerspec spec{};
    // Zero leaves the kernel timer disarmed: enabled, yet it never fires.
    if (interval_ != 0) {
        spec.it_interval.tv_sec = static_cast<time_t>(interval_ / 1000);
        spec.it_interval.tv_nsec = static_cast<long>(interval_ % 1000) * 1000000L;
        // A periodic kernel timer advances each deadline by exactly one
        // interval from the previous deadline, not from when we woke up, so
        // the rate holds over time.
        spec.it_value = spec.it_interval;
    }
    ::timerfd_settime(fd_, 0, &spec, nullptr);
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
}

void PreciseTimer::OnExpired() {
    // The count says how many deadlines passed since the last read; whatever
    // it is, one tick runs.
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    if (n != static_cast<ssize_t>(sizeof expirations) || expirations == 0 || !enabled_) return;
    emit timeout();
}

}  // namespace lumbrelle
