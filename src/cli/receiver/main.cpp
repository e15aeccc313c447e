// lumbrelle-listen: receives syslog over UDP, TCP, TLS and RELP, shows what arrives and
// accounts for every message a lumbrelle-send run marked.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/common/cli_errors.h"
#include "cli/common/exit_codes.h"
#include "cli/receiver/expect_from.h"
#include "cli/receiver/ready_file.h"
#include "cli/receiver/receiver.h"
#include "cli/receiver/report.h"

int main(int argc, char** argv) {
    using namespace lumbrelle;
    ReceiverOptions options;
    bool show = false;
    bool quiet = false;
    bool json = false;
    std::vector<std::string> runIds;
    std::string expectFrom;
    std::string readyFile;
    CLI::App app{
        "Receives syslog over UDP, TCP, TLS and RELP, shows each message and accounts for the "
        "marked messages of lumbrelle-send runs: missing, duplicated, out of order, latency.",
        "lumbrelle-listen"};
    app.set_version_flag("--version", "lumbrelle-listen " LUMBRELLE_VERSION);
    app.add_option("--udp", options.udpPort, "Listen for UDP on this port")
        ->check(CLI::Range(0, 65535));
    app.add_option("--tcp", options.tcpPort, "Listen for TCP on this port")
        ->check(CLI::Range(0, 65535));
    app.add_option("--tls", options.tlsPort,
                   "Listen for TLS (RFC 5425) on this port; needs --cert and --key")
        ->check(CLI::Range(0, 65535));
    app.add_option("--relp", options.relpPort, "Listen for RELP on this port")
        ->check(CLI::Range(0, 65535));
    app.add_option("--relp-tls", options.relpTlsPort,
                   "Listen for RELP over TLS on this port; needs --cert and --key")
        ->check(CLI::Range(0, 65535));
    app.add_option("--cert", options.certFile, "The TLS ports' certificate FILE (PEM)")
        ->check(CLI::ExistingFile);
    app.add_option("--key", options.keyFile, "The private key FILE (PEM) of --cert")
        ->check(CLI::ExistingFile);
    app.add_option("--ca", options.caFile,
                   "Require TLS and RELP-over-TLS clients to show a certificate from the "
                   "authorities in FILE")
        ->check(CLI::ExistingFile);
    app.add_option("--bind", options.bind,
                   "Local address to listen on (127.0.0.1, ::1, ::, 0.0.0.0)")
        ->capture_default_str();
    auto* showFlag =
        app.add_flag("--show", show, "One line per message (the default on a terminal)");
    app.add_flag("-q,--quiet", quiet, "Only the report at the end")->excludes(showFlag);
    app.add_option("--jsonl", options.jsonlPath, "Write one JSON object per message to FILE");
    app.add_flag("--json", json, "Print the report as one JSON object");
    app.add_option("--expect", options.expect,
                   "Each run should deliver sequences 1..N; exit 1 when not")
        ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX));
    auto* read = app.add_option("--read", options.readPaths,
                                "Read the lines of FILE as messages (- for standard input); "
                                "may be given more than once");
    app.add_flag("--follow", options.follow,
                 "Keep reading what is appended to the --read files, as tail -F does")
        ->needs(read);
    app.add_option("--run", runIds, "Count only the marked messages of run ID; may be repeated");
    auto* expectFromOption = app.add_option(
        "--expect-from", expectFrom,
        "Expect exactly what a lumbrelle-send --json summary in FILE counted as sent, per run");
    expectFromOption->excludes("--expect");
    app.add_option("--ready-file", readyFile,
                   "Once listening, write the listeners as JSON to FILE (atomically)");
    app.add_option("-n,--count", options.count, "Stop after N messages")
        ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX));
    app.add_option("--idle", options.idleSeconds, "Stop after S seconds without traffic")
        ->check(CLI::PositiveNumber);

    return cli::RunProgram("lumbrelle-listen", app, argc, argv, [&] {
        if (!options.udpPort && !options.tcpPort && !options.tlsPort && !options.relpPort &&
            !options.relpTlsPort && options.readPaths.empty())
            throw cli::EUsage("--udp/--tcp/--tls/--relp/--relp-tls/--read",
                              "give at least one of --udp PORT, --tcp PORT, --tls PORT, "
                              "--relp PORT, --relp-tls PORT, --read FILE");
        for (const std::string& id : runIds) {
            const auto run = ParseRunId(id);
            if (!run) throw cli::EUsage("--run", id + " is not a run id (8 hex digits)");
            options.runs.push_back(*run);
        }
        if (std::count(options.readPaths.begin(), options.readPaths.end(), "-") > 1)
            throw cli::EUsage("--read", "standard input (-) can be read only once");
        if (!readyFile.empty() && !options.udpPort && !options.tcpPort && !options.tlsPort &&
            !options.relpPort && !options.relpTlsPort)
            throw cli::EUsage("--ready-file",
                              "lists listeners; give --udp, --tcp, --tls, "
                              "--relp or --relp-tls too");
        if (options.tlsPort && (options.certFile.empty() || options.keyFile.empty()))
            throw cli::EUsage("--tls", "a TLS port needs --cert FILE and --key FILE");
        if (options.relpTlsPort && (options.certFile.empty() || options.keyFile.empty()))
            throw cli::EUsage("--relp-tls",
                              "a RELP-over-TLS port needs --cert FILE and --key FILE");
        if (!options.tlsPort && !options.relpTlsPort &&
            (!options.certFile.empty() || !options.keyFile.empty() || !options.caFile.empty()))
            throw cli::EUsage("--cert/--key/--ca",
                              "apply to the TLS ports (add --tls PORT or --relp-tls PORT)");
        options.show = show || (!quiet && !json && ::isatty(STDOUT_FILENO));

        // Ctrl-C and a plain kill end the run with a report; they arrive
        // through a descriptor the loop watches, never inside a write.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
        const UniqueFd stopFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
        ::signal(SIGPIPE, SIG_IGN);

        // Inputs and outputs this run cannot do without, and whatever keeps
        // the listener from starting (a port in use, a certificate that does
        // not load, a --jsonl file it cannot create): it could not run at all.
        if (!expectFrom.empty()) {
            try {
                options.expectRuns = ReadSenderSummaries(expectFrom);
            } catch (const std::runtime_error& e) {
                throw cli::ECannotRun(e.what());
            }
            if (!options.runs.empty()) {
                // --run picks among the sender's runs; one it never made is a typo.
                for (const std::uint32_t run : options.runs)
                    if (std::none_of(options.expectRuns.begin(), options.expectRuns.end(),
                                     [&](const RunExpectation& e) { return e.run == run; }))
                        throw cli::EUsage("--run",
                                          FormatRunId(run) + " is not a run of " + expectFrom);
                std::erase_if(options.expectRuns, [&](const RunExpectation& e) {
                    return std::find(options.runs.begin(), options.runs.end(), e.run) ==
                           options.runs.end();
                });
            } else {
                for (const RunExpectation& e : options.expectRuns) options.runs.push_back(e.run);
            }
        }
        std::unique_ptr<Receiver> opened;
        try {
            opened = std::make_unique<Receiver>(options);
        } catch (const std::exception& e) {
            throw cli::ECannotRun(e.what());
        }
        Receiver& receiver = *opened;
        const std::vector<ListenerInfo> listeners = receiver.Listeners();
        if (!readyFile.empty()) {
            try {
                WriteReadyFile(readyFile, listeners);
            } catch (const std::system_error& e) {
                throw cli::ECannotRun(e.what());
            }
        }
        if (!quiet && !listeners.empty())
            std::fprintf(stderr, "%s\n", receiver.ListeningLine().c_str());
        const StopReason reason = receiver.Run(stopFd.get());
        const std::string report =
            json ? ReportJson(receiver.Ledger(), receiver.Stats(), receiver.Problems(), reason,
                              listeners) +
                       "\n"
                 : ReportText(receiver.Ledger(), receiver.Stats(), receiver.Problems(), reason);
        // Lines that could not be shown or written were lost: that is the
        // error the run ends with, whether or not the report gets out.
        if (!receiver.OutputError().empty()) {
            try {
                WriteReport(stdout, "standard output", report);
            } catch (const std::exception&) {
            }
            throw cli::ECannotRun(receiver.OutputError());
        }
        try {
            WriteReport(stdout, "standard output", report);
        } catch (const std::exception& e) {
            throw cli::ECannotRun(e.what());
        }
        return receiver.Ledger().Shortfall() ? cli::kExitFailed : cli::kExitOk;
    });
}
