#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/receiver/receiver.h"

namespace lumbrelle {

/// "interrupted", "count reached", "idle".
std::string_view StopReasonName(StopReason reason);

/// The report for people: totals, one paragraph per run, then every problem.
std::string ReportText(const DeliveryLedger& ledger, const ReceiverStats& stats,
                       const std::vector<std::string>& problems, StopReason reason);

/// The report for scripts, one JSON object on one line: received, unmarked
/// and runs (run, expected, received, missing, missing_count, duplicated,
/// out_of_order, latency_us {p50, p99, max} or null when not measured, series
/// {start_us, bin_seconds, t, arrivals, sends, p50, p99, max}), the listeners
/// as --ready-file writes them, and the further counts.
std::string ReportJson(const DeliveryLedger& ledger, const ReceiverStats& stats,
                       const std::vector<std::string>& problems, StopReason reason,
                       const std::vector<ListenerInfo>& listeners = {});

/// Writes a report to out and flushes it. Throws std::runtime_error naming
/// the output and the system's reason when it could not be written whole,
/// or when out stayed blocked and stopFd (when >= 0) became readable.
void WriteReport(std::FILE* out, std::string_view name, const std::string& report, int stopFd = -1);

/// The report as one self-contained HTML page with charts per run; the
/// listeners are named as the start-up line names them.
std::string ReportHtml(const DeliveryLedger& ledger, const ReceiverStats& stats,
                       const std::vector<std::string>& problems, StopReason reason,
                       const std::vector<std::string>& listeners);

}  // namespace lumbrelle
