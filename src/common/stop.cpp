#include "common/stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace lumbrelle {

namespace {

std::atomic<int> g_signal{0};
// librelp reads these ints through a plain pointer; our own accesses are atomic.
int g_requested = 0;
int g_pressing = 0;

// Made before main, so a handler never races their creation. An eventfd
// stays readable while its counter is nonzero, which is how "once requested,
// always requested" reaches every poll.
const int g_requestedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
const int g_pressingFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free int");

void Raise(int fd) noexcept {
    const std::uint64_t one = 1;
    // Only a counter at its maximum could refuse this, and it only counts up
    // by one per request.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void Drain(int fd) noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace

bool RequestStop(int signal) noexcept {
    int none = 0;
    if (g_signal.compare_exchange_strong(none, signal)) {
        if (std::atomic_ref<int>(g_requested).exchange(1) == 0) Raise(g_requestedFd);
        return true;
    }
    // A second request: the user will not wait for the grace.
    PressStop();
    return false;
}

void PressStop() noexcept {
    // Pressing implies requested, for whoever waits on the lesser level.
    if (std::atomic_ref<int>(g_requested).exchange(1) == 0) Raise(g_requestedFd);
    if (std::atomic_ref<int>(g_pressing).exchange(1) == 0) Raise(g_pressingFd);
}

int StopSignal() noexcept {
    return g_signal.load();
}

bool StopRequested() noexcept {
    return std::atomic_ref<int>(g_requested).load() != 0;
}

bool StopPressing() noexcept {
    return std::atomic_ref<int>(g_pressing).load() != 0;
}

int StopRequestedFd() noexcept {
    return g_requestedFd;
}

int StopPressingFd() noexcept {
    return g_pressingFd;
}

int* StopRequestedFlag() noexcept {
    return &g_requested;
}

int* StopPressingFlag() noexcept {
    return &g_pressing;
}

void ResetStop() noexcept {
    g_signal.store(0);
    std::atomic_ref<int>(g_requested).store(0);
    std::atomic_ref<int>(g_pressing).store(0);
    Drain(g_requestedFd);
    Drain(g_pressingFd);
}

}  // namespace lumbrelle
