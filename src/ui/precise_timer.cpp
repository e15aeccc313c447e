#include "ui/precise_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <thread>

#include <QSocketNotifier>

namespace lumbrelle {

namespace {
std::atomic<int> refusals{0};
std::atomic<std::int64_t> armDelayMs{0};
}  // namespace

ScopedTimerRefusal::ScopedTimerRefusal() {
    ++refusals;
}
ScopedTimerRefusal::~ScopedTimerRefusal() {
    --refusals;
}

ScopedArmDelay::ScopedArmDelay(std::chrono::milliseconds delay) {
    armDelayMs = delay.count();
}
ScopedArmDelay::~ScopedArmDelay() {
    armDelayMs = 0;
}

PreciseTimer::PreciseTimer(QObject* parent) : QObject(parent) {}

PreciseTimer::~PreciseTimer() = default;

void PreciseTimer::setInterval(std::uint32_t milliseconds) {
    interval_ = milliseconds;
    if (enabled_) Arm();
}

void PreciseTimer::start() {
    if (!fd_) {
        UniqueFd fd(refusals > 0 ? -1
                                 : ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!fd) throw ETimerUnavailable();
        fd_ = std::move(fd);
        notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &PreciseTimer::OnExpired);
    }
    enabled_ = true;
    Arm();
}

void PreciseTimer::stop() {
    enabled_ = false;
    ++generation_;
    // Disarming also clears an expiry that was counted but not yet read; one
    // whose notification is already on its way finds the timer disabled.
    if (fd_) ArmAt(0);
}

void PreciseTimer::Arm() {
    // A new schedule: deadlines at whole intervals from now. Setting the
    // kernel timer clears any expiry it had counted, so the count is not read
    // here: a read after arming would swallow the first expiry whenever the
    // thread lost the CPU for an interval in between, and with nothing to arm
    // the timer again it would never tick.
    ++generation_;
    schedule_ = Schedule(MonotonicNs(), std::int64_t{interval_} * 1000000);
    ArmAt(interval_ == 0 ? 0 : schedule_.Deadline(1));
    if (const std::int64_t delay = armDelayMs.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

void PreciseTimer::ArmAt(std::int64_t deadlineNs) {
    // Zero leaves the kernel timer disarmed: enabled, yet it never fires.
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    ::timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void PreciseTimer::OnExpired() {
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(fd_.get(), &expirations, sizeof expirations);
    if (n != static_cast<ssize_t>(sizeof expirations) || expirations == 0 || !enabled_ ||
        interval_ == 0)
        return;
    // This tick serves the latest deadline that has passed; earlier ones
    // missed while the thread was busy are not made up. Before the first
    // deadline of the current schedule nothing is due: an expiry left from an
    // earlier one is dropped, and the kernel timer stays armed for the first.
    const std::uint64_t served = schedule_.PassedBy(MonotonicNs());
    if (served == 0) return;
    const std::uint64_t generation = generation_;
    emit timeout();
    // Stopped, or started anew, by the tick itself.
    if (!enabled_ || generation != generation_) return;
    ArmAt(schedule_.NextAfterTick(served, MonotonicNs()));
}

}  // namespace lumbrelle
