#pragma once

// The delivery report as one self-contained HTML page: inline SVG charts
// and CSS, nothing fetched, no script, so it opens anywhere and can be
// attached to a CI run.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "delivery/ledger.h"

namespace lumbrelle::report {

/// Everything the page shows.
struct HtmlReport {
    std::string title = "lumbrelle-listen report";
    std::string stopped;  ///< "stopped (idle) after 12.3 s"
    std::vector<std::string> listeners;
    /// name -> count, in the order shown ("received", "udp", ...).
    std::vector<std::pair<std::string, std::uint64_t>> counters;
    std::vector<std::string> problems;
    std::vector<RunReport> runs;
    /// The rate each run was sent at, where a sender's summary told it;
    /// other runs use the rate their marks show.
    std::map<std::uint32_t, double> sentRates;
};

/// The whole page.
std::string RenderHtmlReport(const HtmlReport& report);

/// The rate a run was sent at: the sender's word, else its marks'.
double SendRateOf(const HtmlReport& report, const RunReport& run);

/// True when the runs were sent at different rates (more than 5% apart),
/// as the steps of a capacity test are; the page then charts loss and p99
/// against the rate.
bool IsRateSeries(const HtmlReport& report);

/// The chart of one run's missing and duplicated sequences along 1..expected.
/// Each missing rect carries data-first and data-last; neighbouring ranges
/// that would share a pixel are drawn as one.
std::string RenderSequenceStrip(const RunReport& run, double width = 1000);

}  // namespace lumbrelle::report
