// lumbrelle-listen: receives syslog over UDP, TCP, TLS and RELP, shows what arrives and
// accounts for every message a lumbrelle-send run marked.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/common/cli_errors.h"
#include "cli/common/exit_codes.h"
#include "cli/receiver/receiver.h"
#include "cli/receiver/report.h"

int main(int argc, char** argv) {
    using namespace lumbrelle;
    ReceiverOptions options;
    bool show = false;
    bool quiet = false;
    bool json = false;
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
    app.add_option("-n,--count", options.count, "Stop after N messages")
        ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX));
    app.add_option("--idle", options.idleSeconds, "Stop after S seconds without traffic")
        ->check(CLI::PositiveNumber);

    return cli::RunProgram("lumbrelle-listen", app, argc, argv, [&] {
        if (!options.udpPort && !options.tcpPort && !options.tlsPort && !options.relpPort &&
            !options.relpTlsPort)
            throw cli::EUsage("--udp/--tcp/--tls/--relp/--relp-tls",
                              "give at least one of --udp PORT, --tcp PORT, --tls PORT, "
                              "--relp PORT, --relp-tls PORT");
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

        // Whatever keeps the listener from starting (a port in use, a
        // certificate that does not load, a --jsonl file it cannot create)
        // means it could not run at all.
        std::unique_ptr<Receiver> opened;
        try {
            opened = std::make_unique<Receiver>(options);
        } catch (const std::exception& e) {
            throw cli::ECannotRun(e.what());
        }
        Receiver& receiver = *opened;
        if (!quiet) std::fprintf(stderr, "%s\n", receiver.ListeningLine().c_str());
        const StopReason reason = receiver.Run(stopFd.get());
        const std::string report =
            json ? ReportJson(receiver.Ledger(), receiver.Stats(), receiver.Problems(), reason) +
                       "\n"
                 : ReportText(receiver.Ledger(), receiver.Stats(), receiver.Problems(), reason);
        // Lines that could not be shown or written were lost: that is the
        // error the run ends with, whether or not the report gets out.
        if (!receiver.OutputError().empty()) {
            try {
                WriteReport(stdout, "standard output", report, stopFd.get());
            } catch (const std::exception&) {
            }
            throw cli::ECannotRun(receiver.OutputError());
        }
        try {
            WriteReport(stdout, "standard output", report, stopFd.get());
        } catch (const std::exception& e) {
            throw cli::ECannotRun(e.what());
        }
        return receiver.Ledger().Shortfall() ? cli::kExitFailed : cli::kExitOk;
    });
}
