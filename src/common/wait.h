#pragma once

// Waiting on a descriptor with a deadline and a stop. Every blocking step of
// the headless programs (a connect, a handshake, a write to a receiver that
// is slow to read, a line from a pipe) waits here, so each one honours a
// stop the same way and rounds its time-out the same way.

#include <chrono>

namespace lumbrelle {

/// A point in time on the monotonic clock, or never.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    /// Never passes.
    Deadline() = default;
    /// timeout from now; zero or less: never.
    static Deadline In(std::chrono::milliseconds timeout) {
        Deadline d;
        if (timeout > std::chrono::milliseconds::zero()) d.at_ = Clock::now() + timeout;
        return d;
    }

    /// Whichever of the two comes first.
    Deadline EarlierOf(const Deadline& other) const { return other.at_ < at_ ? other : *this; }

    bool Never() const { return at_ == Clock::time_point::max(); }
    bool Passed() const { return !Never() && Clock::now() >= at_; }
    /// What is left, for poll: -1 for never, otherwise rounded up to whole
    /// milliseconds so a wait never wakes before the deadline only to find it
    /// not passed; 0 once passed.
    int PollMs() const;

private:
    Clock::time_point at_ = Clock::time_point::max();
};

enum class WaitResult { kReady, kTimedOut, kStopped };

/// Waits until fd reports one of events (POLLIN, POLLOUT; an error or a
/// hang-up counts as ready: the next call on fd tells what it was), the
/// deadline passes, or stopFd becomes readable (-1: no stop). A signal does
/// not end the wait by itself. A failed poll counts as ready, for the same
/// reason.
WaitResult WaitReady(int fd, short events, const Deadline& deadline, int stopFd);

}  // namespace lumbrelle
