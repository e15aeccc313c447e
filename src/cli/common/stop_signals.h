#pragma once

namespace lumbrelle::cli {

/// Catches SIGINT and SIGTERM so a run can stop at a message boundary,
/// print its summary and close its connections in order. Blocking calls are
/// interrupted (no SA_RESTART), so a wait notices the signal at once.
void InstallStopSignals();

/// The signal that asked the program to stop, 0 while none did.
int StopSignal();

/// For tests: forget a caught signal.
void ClearStopSignal();

}  // namespace lumbrelle::cli
