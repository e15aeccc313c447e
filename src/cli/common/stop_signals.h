#pragma once

#include "common/stop.h"

namespace lumbrelle::cli {

using lumbrelle::kStopGraceSeconds;
using lumbrelle::StopPressingFlag;
using lumbrelle::StopSignal;

/// Feeds SIGINT and SIGTERM to the process's stop (common/stop.h), so a run
/// can stop at a message boundary, print its summary and close its
/// connections in order. Every wait of a run polls the stop's descriptors
/// too, so it ends within its poll, whichever thread the signal reached.
/// kStopGraceSeconds after the first stop signal (at once on a second one)
/// the stop becomes pressing. The SIGALRM that ends the grace also
/// interrupts blocking calls (no SA_RESTART): librelp looks at its shutdown
/// flag only when its own poll returns.
void InstallStopSignals();

/// For tests: forget a caught signal.
void ClearStopSignal();

}  // namespace lumbrelle::cli
