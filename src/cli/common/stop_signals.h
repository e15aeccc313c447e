#pragma once

namespace lumbrelle::cli {

/// After the first stop signal, a message being written or a wait for its
/// receiver may go on this long; then the stop is pressing.
constexpr int kStopGraceSeconds = 2;

/// Catches SIGINT and SIGTERM so a run can stop at a message boundary,
/// print its summary and close its connections in order. Blocking calls are
/// interrupted (no SA_RESTART), so a wait notices the signal at once.
/// kStopGraceSeconds after the first stop signal (at once on a second one)
/// the stop becomes pressing, and the SIGALRM that says so interrupts
/// blocking calls again.
void InstallStopSignals();

/// The signal that asked the program to stop, 0 while none did.
int StopSignal();

/// Nonzero once the stop is pressing. A plain int for librelp, which reads
/// it through its shutdown pointer inside its own waits.
int* StopPressingFlag();

/// For tests: forget a caught signal.
void ClearStopSignal();

}  // namespace lumbrelle::cli
