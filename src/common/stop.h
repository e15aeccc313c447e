#pragma once

// One stop for the whole process. A signal handler asks for it; every wait
// of a run sees it, either by reading the flags between steps or by putting
// one of the two descriptors into its poll set, so no wait has to rely on a
// signal happening to interrupt the right thread's system call.
//
// A stop has two levels. Requested: finish what is owed to the receiver (a
// message half written, acknowledgements) and start nothing new. Pressing:
// give that up too. A stop becomes pressing on a second request, or when
// whoever requested it decides the grace is over (see PressStop).

namespace lumbrelle {

/// How long a requested stop may wait for what is owed before it presses.
inline constexpr int kStopGraceSeconds = 2;

/// Requests the stop on behalf of signal (> 0). The first request returns
/// true: the caller starts the grace. A later one makes the stop pressing at
/// once and returns false. Async-signal-safe.
bool RequestStop(int signal) noexcept;

/// Makes the stop pressing (the grace is over). Async-signal-safe.
void PressStop() noexcept;

/// The signal of the first request, 0 while none came.
int StopSignal() noexcept;
bool StopRequested() noexcept;
bool StopPressing() noexcept;

/// Descriptors that become readable (POLLIN) once the stop is requested,
/// and once it is pressing, and stay so. Never read them: they are shared.
int StopRequestedFd() noexcept;
int StopPressingFd() noexcept;

/// Nonzero once the stop is requested, and once it is pressing. Plain ints
/// for librelp, which reads one through its shutdown pointer inside its own
/// waits.
int* StopRequestedFlag() noexcept;
int* StopPressingFlag() noexcept;

/// For tests: forget every request.
void ResetStop() noexcept;

}  // namespace lumbrelle
