#pragma once

#include <string>

#include "cli/sender/send_options.h"
#include "cli/sender/send_run.h"

namespace lumbrelle::cli {

/// "sent 12,345  10,000 msg/s  errors 0  elapsed 1.2 s  remaining 8.8 s"
std::string ProgressText(const SendProgress& progress);

/// The summary for people, one or two lines ending in a newline.
std::string SummaryText(const SendConfig& config, const SendSummary& summary);

/// The summary as one JSON object on one line (no newline).
std::string SummaryJson(const SendConfig& config, const SendSummary& summary);

/// 0 when every message was sent, 1 when any failed or was not attempted,
/// 128 + signal when a signal stopped the run.
int ExitCode(const SendSummary& summary);

}  // namespace lumbrelle::cli
