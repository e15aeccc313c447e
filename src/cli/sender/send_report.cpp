/*
 * Renders a run's progress and final summary for people or as one JSON line, and derives the
 * process exit code from the summary. Both summaries name the target the run resolved, falling
 * back to the configured host when it is empty. SummaryJson embeds ExitCode, so the JSON's
 * exit_code and the process's exit status come from the same rules.
 */
#include "cli/sender/send_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/common/cli_errors.h"
#include "cli/common/exit_codes.h"

namespace lumbrelle::cli {

namespace {

// Formats one double with a printf-style format into a 64-byte buffer.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* TransportTitle(const SendConfig& config) {
    switch (config.transport) {
        case Transport::kRelp:
            return "RELP";
        case Transport::kRelpTls:
            return "RELP over TLS";
        case Transport::kTcp:
            return "TCP";
        case Transport::kTls:
            return "TLS";
        case Transport::kUdp:
            break;
    }
    return "UDP";
}

}  // namespace

std::string ProgressText(const SendProgress& p) {
    std::string text = "sent " + std::to_string(p.sent);
    // The rate is sent over elapsed seconds, shown as 0 before any time has passed, so there is no
    // division by zero.
    text += "  " + Format("%.0f", p.elapsed > 0 ? p.sent / p.elapsed : 0) + " msg/s";
    text += "  errors " + std::to_string(p.failed);
    text += "  elapsed " + Format("%.1f", p.elapsed) + " s";
    // A negative remaining time means it is not known, and the field is left out.
    if (p.remaining >= 0) text += "  remaining " + Format("%.1f", p.remaining) + " s";
    return text;
}

std::string SummaryText(const SendConfig& config, const SendSummary& s) {
    std::string text = "sent " + std::to_string(s.sent) + ", failed " + std::to_string(s.failed);
    if (s.notAttempted > 0) text += ", not attempted " + std::to_string(s.notAttempted);
    text += " in " + Format("%.3f", s.seconds) + " s (" + Format("%.0f", s.Rate()) + " msg/s) to " +
            (s.target.empty() ? config.host : s.target) + " over " + TransportTitle(config) +
            ", run " + s.run;
    // The count of connections made is shown only for TCP and TLS, and only when more than one was
    // made.
    if ((config.transport == Transport::kTcp || config.transport == Transport::kTls) &&
        s.connects > 1)
        text += ", " + std::to_string(s.connects) + " connections made";
    if (s.stopSignal != 0) text += ", stopped by signal " + std::to_string(s.stopSignal);
    text += "\n";
    if (!s.firstError.empty()) text += "first error: " + OneLine(s.firstError) + "\n";
    return text;
}

std::string SummaryJson(const SendConfig& config, const SendSummary& s) {
    nlohmann::json json = {
        {"run", s.run},
        {"target", s.target.empty() ? config.host : s.target},
        {"transport", TransportName(config.transport)},
        {"format", config.raw                                 ? "raw"
                   : config.format == MessageFormat::kRfc5424 ? "rfc5424"
                                                              : "rfc3164"},
        {"sent", s.sent},
        {"failed", s.failed},
        {"not_attempted", s.notAttempted},
        {"connections_made", s.connects},
        {"seconds", s.seconds},
        {"rate", s.Rate()},
        {"first_error",
         s.firstError.empty() ? nlohmann::json(nullptr) : nlohmann::json(OneLine(s.firstError))},
        {"interrupted", s.stopSignal != 0},
        {"exit_code", ExitCode(s)},
    };
    // The framing field appears only for TCP and TLS, the transports whose frames the sender
    // chooses.
    if (config.transport == Transport::kTcp || config.transport == Transport::kTls)
        json["framing"] = config.framing == Framing::kOctetCounting ? "octet" : "lf";
    // Message text is 8-bit: bytes that are not UTF-8 become U+FFFD rather
    // than failing the report.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int ExitCode(const SendSummary& s) {
    // A stop signal outranks any failure count: the code is kExitSignalBase plus the signal
    // number.
    if (s.stopSignal != 0) return kExitSignalBase + s.stopSignal;
    // A recorded first error fails the run even when no message is counted as failed or not
    // attempted.
    if (s.failed > 0 || s.notAttempted > 0 || !s.firstError.empty()) return kExitFailed;
    return kExitOk;
}

}  // namespace lumbrelle::cli
