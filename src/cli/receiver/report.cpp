/*
 * Turns a receiver's delivery ledger and counters into three report forms: plain text, a one-line
 * JSON object and a self-contained HTML page. It also writes a finished report to an output
 * stream. The text and JSON share one latency rule: figures appear only when samples exist or
 * nothing was received. The JSON adds a per-run time series built by SeriesJson. StoppedLine heads
 * both the text and the HTML page, so the two open with the same sentence.
 */
#include "cli/receiver/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cli/receiver/message_output.h"
#include "report/html_page.h"

namespace lumbrelle {

namespace {

// A run with thousands of gaps would bury the rest of the report; the text
// keeps this much of the list, the JSON keeps all of it.
constexpr std::size_t kMissingTextShown = 400;

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

// "1 message", "2 messages".
std::string Count(std::uint64_t n, std::string_view noun) {
    return Number(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string StoppedLine(const ReceiverStats& stats, StopReason reason) {
    char line[128];
    // For example, kIdle after 12.34 seconds gives "stopped (idle) after 12.3 s". snprintf cuts
    // anything longer than the 128-byte buffer rather than overflowing it.
    std::snprintf(line, sizeof line, "stopped (%s) after %.1f s",
                  std::string(StopReasonName(reason)).c_str(), stats.seconds);
    return line;
}

// Per bin, dense from the run's first second to its last; a bin where no
// first arrival came has no latency (null), not a latency of 0.
nlohmann::ordered_json SeriesJson(const RunSeriesPoints& s) {
    nlohmann::ordered_json t = nlohmann::ordered_json::array();
    // Each entry is a bin's start offset from the run's start. With binSeconds 5 and three bins, t
    // is [0, 5, 10], one entry per arrivals bin.
    for (std::size_t i = 0; i < s.arrivals.size(); ++i) t.push_back(i * s.binSeconds);
    const auto latency = [](const std::vector<std::optional<std::uint64_t>>& values) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        // An engaged optional becomes its number, an empty one becomes JSON null, so the arrays
        // stay aligned with t.
        for (const auto& v : values) out.push_back(v ? nlohmann::ordered_json(*v) : nullptr);
        return out;
    };
    // Read back from a store, arrivals have no time of their own: unknown,
    // not none.
    nlohmann::ordered_json arrivals = nullptr;
    // When s.timed is false, arrivals stays null while sends and the latency arrays are still
    // filled.
    if (s.timed) arrivals = s.arrivals;
    nlohmann::ordered_json series = {{"start_us", s.startUs}, {"bin_seconds", s.binSeconds},
                                     {"t", std::move(t)},     {"arrivals", std::move(arrivals)},
                                     {"sends", s.sends},      {"p50", latency(s.p50)},
                                     {"p99", latency(s.p99)}, {"max", latency(s.max)}};
    // due_p99 is present only when the series carries due-time values, so a reader must treat the
    // key as optional.
    if (!s.dueP99.empty()) series["due_p99"] = latency(s.dueP99);
    return series;
}

}  // namespace

std::string_view StopReasonName(StopReason reason) {
    switch (reason) {
        case StopReason::kCount:
            return "count reached";
        case StopReason::kIdle:
            return "idle";
        case StopReason::kEndOfInput:
            return "end of input";
        case StopReason::kExpectMet:
            return "expect met";
        case StopReason::kOutputFailed:
            return "output failed";
        case StopReason::kStopRequested:
            // kStopRequested, and any value not listed above, falls out of the switch to
            // "interrupted".
            break;
    }
    return "interrupted";
}

std::string ReportText(const DeliveryLedger& ledger, const ReceiverStats& stats,
                       const std::vector<std::string>& problems, StopReason reason) {
    std::string text = StoppedLine(stats, reason) + "\n";
    // The "read" count appears only when it is nonzero; every other transport count is printed
    // even at 0.
    text += "received " + Count(stats.received, "message") + " (udp " + Number(stats.udp) +
            ", tcp " + Number(stats.tcp) + ", tls " + Number(stats.tls) + ", relp " +
            Number(stats.relp) + ", relp-tls " + Number(stats.relpTls) +
            (stats.read > 0 ? ", read " + Number(stats.read) : std::string()) + "; rfc5424 " +
            Number(stats.rfc5424) + ", rfc3164 " + Number(stats.rfc3164) + ", raw " +
            Number(stats.unparsed) + "), unmarked " + Number(ledger.Unmarked()) +
            ", malformed marks " + Number(ledger.Malformed()) + "\n";
    for (const RunReport& r : ledger.Report()) {
        text += "run " + FormatRunId(r.run) + ": expected " + Number(r.expected) + ", received " +
                Number(r.received) + ", missing " + Number(r.missingCount) + ", duplicated " +
                Number(r.duplicated) + ", out of order " + Number(r.outOfOrder) + "\n";
        if (r.failedAtSender > 0)
            text += "  failed at the sender: " + Number(r.failedAtSender) + "\n";
        // Latency is printed when samples exist, or when the run received nothing. A run that
        // received messages without samples gets the explanation line instead of misleading
        // figures.
        if (r.latencySamples > 0 || r.received == 0) {
            text += "  latency p50 " + Number(r.latencyP50Us) + " us, p99 " +
                    Number(r.latencyP99Us) + " us, max " + Number(r.latencyMaxUs) + " us\n";
        } else {
            text += "  latency not measured: read back, not watched as it arrived\n";
        }
        if (r.dueSamples > 0)
            text += "  latency from due time p50 " + Number(r.latencyDueP50Us) + " us, p99 " +
                    Number(r.latencyDueP99Us) + " us, max " + Number(r.latencyDueMaxUs) + " us\n";
        if (!r.missing.empty()) {
            text += "  missing: ";
            if (r.missing.size() <= kMissingTextShown) {
                text += r.missing;
            } else {
                // rfind looks back from position 400 for the last ", ", so the cut falls on a
                // separator and splits no entry. If there is no separator in that span, cut is
                // npos and substr keeps the whole list.
                const auto cut = r.missing.rfind(", ", kMissingTextShown);
                text += r.missing.substr(0, cut) + ", ... (all of it in --json)";
            }
            text += "\n";
        }
        if (r.beyondExpected > 0) text += "  beyond --expect: " + Number(r.beyondExpected) + "\n";
    }
    if (stats.truncated > 0) text += "truncated at a size limit: " + Number(stats.truncated) + "\n";
    if (stats.kernelDrops > 0)
        text += "the kernel dropped " + Count(stats.kernelDrops, "datagram") +
                " (receive buffer full)\n";
    if (stats.refused > 0)
        text += "connections refused for want of descriptors: " + Number(stats.refused) + "\n";
    if (ledger.OtherRuns() > 0)
        text += "marked messages of other runs, not counted: " + Number(ledger.OtherRuns()) + "\n";
    // RunCount tells apart "no marked message at all" from "a run fell short", the two ways
    // Shortfall can be true.
    if (ledger.Shortfall())
        text += ledger.RunCount() == 0 ? "--expect not met: no marked message arrived\n"
                                       : "--expect not met: a run is missing messages\n";
    for (const std::string& problem : problems) text += "problem: " + problem + "\n";
    return text;
}

std::string ReportJson(const DeliveryLedger& ledger, const ReceiverStats& stats,
                       const std::vector<std::string>& problems, StopReason reason,
                       const std::vector<ListenerInfo>& listeners) {
    nlohmann::ordered_json j;
    // The listeners go through the same ListenersJson text as the ready file and are parsed back,
    // so both show identical entries.
    j["listeners"] = nlohmann::ordered_json::parse(ListenersJson(listeners))["listeners"];
    j["received"] = stats.received;
    j["unmarked"] = ledger.Unmarked();
    j["malformed"] = ledger.Malformed();
    j["other_runs"] = ledger.OtherRuns();
    j["runs"] = nlohmann::ordered_json::array();
    for (const RunReport& r : ledger.Report()) {
        // No latency at all rather than zeros when the arrival times say nothing.
        nlohmann::ordered_json latency = nullptr;
        // The same rule as the text report: a run with arrivals but no samples gets latency_us
        // null, not zeros.
        if (r.latencySamples > 0 || r.received == 0)
            latency = {{"p50", r.latencyP50Us}, {"p99", r.latencyP99Us}, {"max", r.latencyMaxUs}};
        j["runs"].push_back({{"run", FormatRunId(r.run)},
                             {"expected", r.expected},
                             {"received", r.received},
                             {"missing", r.missing},
                             {"missing_count", r.missingCount},
                             {"duplicated", r.duplicated},
                             {"out_of_order", r.outOfOrder},
                             {"beyond_expected", r.beyondExpected},
                             {"failed_at_sender", r.failedAtSender},
                             {"latency_us", latency},
                             {"first_us", r.firstUs},
                             {"last_us", r.lastUs}});
        if (r.dueSamples > 0)
            j["runs"].back()["latency_due_us"] = {
                {"p50", r.latencyDueP50Us}, {"p99", r.latencyDueP99Us}, {"max", r.latencyDueMaxUs}};
        // Every run carries a series object, even one with no due-time or timed data.
        j["runs"].back()["series"] = SeriesJson(r.series);
    }
    j["udp"] = stats.udp;
    j["tcp"] = stats.tcp;
    j["tls"] = stats.tls;
    j["relp"] = stats.relp;
    j["relp_tls"] = stats.relpTls;
    j["read"] = stats.read;
    j["tls_failures"] = stats.tlsFailures;
    j["rfc5424"] = stats.rfc5424;
    j["rfc3164"] = stats.rfc3164;
    j["unparsed"] = stats.unparsed;
    j["truncated"] = stats.truncated;
    j["connections"] = stats.connections;
    j["framing_errors"] = stats.framingErrors;
    j["refused_connections"] = stats.refused;
    j["kernel_drops"] = stats.kernelDrops;
    j["stopped"] = StopReasonName(reason);
    j["seconds"] = stats.seconds;
    j["problems"] = problems;
    // An indent of -1 yields one line. The replace handler puts U+FFFD in place of invalid UTF-8
    // (say in a problem text) instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void WriteReport(std::FILE* out, std::string_view name, const std::string& report, int stopFd) {
    // The report is what a stopped listener still owes: a reader a moment
    // behind gets it, one that stopped reading for a second does not hold
    // the program, and a second Ctrl-C gives it up at once.
    constexpr int kReportIdleLimitMs = 1000;
    // Flushing first sends any stdio-buffered output before the report, which is written straight
    // to the descriptor. If the flush fails, errno is taken as the failure.
    int failed = std::fflush(out) == 0
                     ? WriteAllOrStop(::fileno(out), report, stopFd, kReportIdleLimitMs)
                     : errno;
    // ECANCELED is the result used when the output stayed blocked and stopFd became readable, so
    // it gets its own message rather than strerror's.
    if (failed == ECANCELED)
        throw std::runtime_error(std::string(name) +
                                 ": blocked after the stop; the report was not written");
    if (failed != 0) throw std::runtime_error(std::string(name) + ": " + std::strerror(failed));
}

std::string ReportHtml(const DeliveryLedger& ledger, const ReceiverStats& stats,
                       const std::vector<std::string>& problems, StopReason reason,
                       const std::vector<std::string>& listeners) {
    report::HtmlReport page;
    page.stopped = StoppedLine(stats, reason);
    page.listeners = listeners;
    // The text report's counts, in its order, and the rest of the JSON's.
    page.counters = {{"received", stats.received},
                     {"udp", stats.udp},
                     {"tcp", stats.tcp},
                     {"tls", stats.tls},
                     {"relp", stats.relp},
                     {"relp-tls", stats.relpTls},
                     {"read", stats.read},
                     {"rfc5424", stats.rfc5424},
                     {"rfc3164", stats.rfc3164},
                     {"raw", stats.unparsed},
                     {"unmarked", ledger.Unmarked()},
                     {"malformed marks", ledger.Malformed()},
                     {"truncated at a size limit", stats.truncated},
                     {"kernel drops (receive buffer full)", stats.kernelDrops},
                     {"connections", stats.connections},
                     {"connections refused for want of descriptors", stats.refused},
                     {"framing errors", stats.framingErrors},
                     {"TLS failures", stats.tlsFailures}};
    page.problems = problems;
    // The runs are passed whole; the HTML renderer builds the per-run sections and charts from
    // them.
    page.runs = ledger.Report();
    return report::RenderHtmlReport(page);
}

}  // namespace lumbrelle
