/*
 * Turns a Deadline into a poll time-out, then waits on one descriptor plus an optional stop
 * descriptor. Interrupted or early-ended polls are retried until readiness, the stop or the
 * deadline decides the wait.
 */
#include "common/wait.h"

#include <poll.h>

#include <cerrno>
#include <climits>

namespace lumbrelle {

int Deadline::PollMs() const {
    if (Never()) return -1;
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounding up means 1.2 ms left polls for 2 ms, never 1, so poll does not return just short of
    // the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

WaitResult WaitReady(int fd, short events, const Deadline& deadline, int stopFd) {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const nfds_t count = stopFd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds, count, deadline.PollMs());
        if (ready == -1 && errno == EINTR) {
            // The stop descriptor is in the set; a signal only wakes us early.
            if (deadline.Passed()) return WaitResult::kTimedOut;
            continue;
        }
        if (ready == -1) return WaitResult::kReady;
        // The stop is checked before readiness, so a stop wins even when fd became ready in the
        // same poll.
        if (count == 2 && (fds[1].revents & POLLIN) != 0) return WaitResult::kStopped;
        if (ready > 0) return WaitResult::kReady;
        if (deadline.Passed()) return WaitResult::kTimedOut;
    }
}

}  // namespace lumbrelle
