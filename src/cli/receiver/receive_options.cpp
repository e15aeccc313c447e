/*
 * Declares the receiver's command-line options and checks what depends on more than one of them.
 * AddReceiveOptions binds each option through CLI11 to a field of ReceiveConfig or its
 * ReceiverOptions, with range checks and a transform for the bind address, and must run before the
 * parse. FinishReceiveConfig runs after the parse. It refuses combinations no single option can
 * catch, turns --run strings into run ids, settles --show's default, and loads and filters
 * --expect-from expectations.
 */
#include "cli/receiver/receive_options.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "cli/common/cli_errors.h"
#include "cli/common/option_values.h"
#include "cli/common/tls_options.h"
#include "cli/receiver/expect_from.h"
#include "net/endpoint.h"

namespace lumbrelle::cli {

namespace {

// One day in seconds, the upper bound --idle accepts.
constexpr double kMaxIdleSeconds = 86'400;

// Counts how often the option was given, so a flag left at its default reads as absent even when
// its field holds a value.
bool Given(const CLI::App& app, const char* option) {
    return app.get_option(option)->count() > 0;
}

// "[::1]" as the sender takes a target's host; a port has options of its own.
CLI::Validator BindAddress() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            TargetSpec spec;
            try {
                spec = ParseTarget(text);
            } catch (const EBadTarget& e) {
                return e.what();
            }
            if (spec.port)
                return "\"" + text +
                       "\" holds a port; give ports with --udp, --tcp, --tls, --relp "
                       "or --relp-tls";
            text = spec.host;
            return {};
        },
        "");
}

}  // namespace

void AddReceiveOptions(CLI::App& app, ReceiveConfig& c) {
    ReceiverOptions& o = c.receiver;
    app.description(
        "Receive syslog over UDP, TCP, TLS and RELP, show each message and account for the "
        "marked messages of lumbrelle-send runs: missing, duplicated, out of order, latency.");
    // The five port options share one shape; each port is an optional, so a port never given means
    // that transport is not listened on.
    const struct {
        const char* name;
        std::optional<int>& port;
        const char* help;
    } ports[] = {
        {"--udp", o.udpPort, "Listen for UDP on PORT (0: one the system picks)"},
        {"--tcp", o.tcpPort, "Listen for TCP on PORT (0: one the system picks)"},
        {"--tls", o.tlsPort,
         "Listen for TLS (RFC 5425) on PORT (0: one the system picks); needs --cert and --key"},
        {"--relp", o.relpPort, "Listen for RELP on PORT (0: one the system picks)"},
        {"--relp-tls", o.relpTlsPort,
         "Listen for RELP over TLS on PORT (0: one the system picks); needs --cert and --key"},
    };
    // 0 passes the check and asks the system for a free port.
    for (const auto& option : ports)
        app.add_option(option.name, option.port, option.help)
            ->type_name("PORT")
            ->check(WholeNumber(0, 65535));
    AddTlsFileOptions(app, TlsSide::kServer, o.caFile, o.certFile, o.keyFile);
    app.add_option("--bind", o.bind,
                   "Local address to listen on: 127.0.0.1 (the default), ::1 or [::1], :: or "
                   "0.0.0.0")
        ->type_name("ADDRESS")
        ->transform(BindAddress());
    auto* show = app.add_flag("--show", o.show, "One line per message (the default on a terminal)");
    // excludes makes --quiet with --show a parse error.
    app.add_flag("-q,--quiet", c.quiet, "Only the report at the end")->excludes(show);
    app.add_option("--jsonl", o.jsonlPath, "Write one JSON object per message to FILE")
        ->type_name("FILE");
    app.add_flag("--json", c.json, "Print the report as one JSON object");
    app.add_option("--html", c.htmlPath,
                   "Also write the report as one HTML page with charts to FILE when stopping")
        ->type_name("FILE");
    app.add_option("--expect", o.expect, "Each run should deliver sequences 1..N; exit 1 when not")
        ->type_name("N")
        ->check(WholeNumber(1, UINT64_MAX));
    auto* read = app.add_option("--read", o.readPaths,
                                "Read the lines of FILE as messages (- for standard input); may "
                                "be given more than once")
                     ->type_name("FILE");
    // needs makes --follow without --read a parse error.
    app.add_flag("--follow", o.follow,
                 "Keep reading what is appended to the --read files, as tail -F does")
        ->needs(read);
    app.add_option("--run", c.runIds, "Count only the marked messages of run ID; may be repeated")
        ->type_name("ID");
    app.add_option("--expect-from", c.expectFrom,
                   "Expect exactly what a lumbrelle-send --json summary in FILE counted as sent, "
                   "per run")
        ->type_name("FILE")
        ->excludes("--expect");
    app.add_option("--ready-file", c.readyFile,
                   "Once listening, write the listeners as JSON to FILE (atomically)")
        ->type_name("FILE");
    app.add_option("-n,--count", o.count, "Stop after N messages")
        ->type_name("N")
        ->check(WholeNumber(1, UINT64_MAX));
    // Fractions are allowed: 0.5 stops after half a second without traffic.
    app.add_option("--idle", o.idleSeconds, "Stop after S seconds without traffic (0.001..86400)")
        ->type_name("S")
        ->check(Decimal(0.001, kMaxIdleSeconds, "seconds"));
}

void FinishReceiveConfig(const CLI::App& app, ReceiveConfig& c, bool outputIsTerminal) {
    ReceiverOptions& o = c.receiver;
    // A given port counts even when it is 0.
    const bool listening = o.udpPort || o.tcpPort || o.tlsPort || o.relpPort || o.relpTlsPort;
    if (!listening && o.readPaths.empty())
        throw EUsage("--udp/--tcp/--tls/--relp/--relp-tls/--read",
                     "give at least one of --udp PORT, --tcp PORT, --tls PORT, --relp PORT, "
                     "--relp-tls PORT, --read FILE");
    // Standard input has one stream, so two "-" entries would compete for it.
    if (std::count(o.readPaths.begin(), o.readPaths.end(), "-") > 1)
        throw EUsage("--read", "standard input (-) can be read only once");
    if (!c.readyFile.empty() && !listening)
        throw EUsage("--ready-file",
                     "lists listeners; give --udp, --tcp, --tls, --relp or --relp-tls too");
    // Cleared first, so runs hold exactly the parsed --run values.
    o.runs.clear();
    for (const std::string& id : c.runIds) {
        const auto run = ParseRunId(id);
        // ParseRunId yields nothing for text that is not a run id.
        if (!run) throw EUsage("--run", id + " is not a run id (8 hex digits)");
        o.runs.push_back(*run);
    }
    if (o.tlsPort && (o.certFile.empty() || o.keyFile.empty()))
        throw EUsage("--tls", "a TLS port needs --cert FILE and --key FILE");
    if (o.relpTlsPort && (o.certFile.empty() || o.keyFile.empty()))
        throw EUsage("--relp-tls", "a RELP-over-TLS port needs --cert FILE and --key FILE");
    // Given rather than the field values, so only a --cert, --key or --ca actually typed is
    // refused.
    if (!o.tlsPort && !o.relpTlsPort) {
        for (const char* option : {"--cert", "--key", "--ca"})
            if (Given(app, option))
                throw EUsage(option,
                             "applies to the TLS ports (add --tls PORT or --relp-tls PORT)");
    }
    // Only an explicit --show can be set here, since its default is decided on the next line.
    if (c.json && o.show)
        throw EUsage("--show",
                     "cannot go with --json, whose report is one JSON object on standard output "
                     "(--jsonl FILE writes one line per message)");
    // Example: on a terminal with neither --quiet nor --json, show is on; with output piped it is
    // off.
    if (!Given(app, "--show")) o.show = !c.quiet && !c.json && outputIsTerminal;

    if (c.expectFrom.empty()) return;
    try {
        o.expectRuns = ReadSenderSummaries(c.expectFrom);
    } catch (const std::runtime_error& e) {
        // An unreadable or bad summary is a run failure, not a usage error.
        throw ECannotRun(e.what());
    }
    // Without --run every run in the summary is selected, in file order.
    if (o.runs.empty()) {
        for (const RunExpectation& e : o.expectRuns) o.runs.push_back(e.run);
        return;
    }
    // --run picks among the sender's runs; one it never made is a typo.
    const auto selected = [&o](std::uint32_t run) {
        return std::find(o.runs.begin(), o.runs.end(), run) != o.runs.end();
    };
    // Each --run must name a run found in the summary; one that does not is a usage error naming
    // the file.
    for (const std::uint32_t run : o.runs)
        if (std::none_of(o.expectRuns.begin(), o.expectRuns.end(),
                         [run](const RunExpectation& e) { return e.run == run; }))
            throw EUsage("--run", FormatRunId(run) + " is not a run of " + c.expectFrom);
    // Only the expectations of selected runs remain.
    std::erase_if(o.expectRuns, [&](const RunExpectation& e) { return !selected(e.run); });
}

}  // namespace lumbrelle::cli
