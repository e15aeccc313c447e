// lumbrelle-listen: receives syslog over UDP and TCP, shows what arrives and
// accounts for every message a lumbrelle-send run marked.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/common/cli_errors.h"
#include "cli/common/exit_codes.h"
#include "cli/receiver/receiver.h"
#include "cli/receiver/report.h"
#include "cli/receiver/report_file.h"

namespace {
// An output that cannot be written: the listener could not do what it was asked.
constexpr int kExitCannotWrite = 3;
}  // namespace

int main(int argc, char** argv) {
    using namespace lumbrelle;
    ReceiverOptions options;
    bool show = false;
    bool quiet = false;
    bool json = false;
    std::string htmlPath;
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
        ->check(CLI::Range(1, 65535));
    app.add_option("--relp-tls", options.relpTlsPort,
                   "Listen for RELP over TLS on this port; needs --cert and --key")
        ->check(CLI::Range(1, 65535));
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
    app.add_option("--html", htmlPath,
                   "Also write the report as one HTML page with charts to FILE when stopping");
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

        Receiver receiver(options);
        // Opened before the first message is taken, after the ports: a run
        // that cannot start leaves no empty report behind.
        std::unique_ptr<ReportFile> html;
        if (!htmlPath.empty()) {
            try {
                html = std::make_unique<ReportFile>(htmlPath);
            } catch (const std::runtime_error& e) {
                cli::PrintError("lumbrelle-listen", e.what());
                return kExitCannotWrite;
            }
        }
        std::vector<std::string> listeners;
        if (const auto udp = receiver.UdpAddress())
            listeners.push_back("udp " + udp->Text() + " (receive buffer " +
                                std::to_string(receiver.UdpReceiveBuffer()) + " bytes)");
        if (const auto tcp = receiver.TcpAddress()) listeners.push_back("tcp " + tcp->Text());
        if (const auto tls = receiver.TlsAddress()) listeners.push_back("tls " + tls->Text());
        if (options.relpPort)
            listeners.push_back("relp " + options.bind + ":" + std::to_string(*options.relpPort));
        if (options.relpTlsPort)
            listeners.push_back("relp-tls " + options.bind + ":" +
                                std::to_string(*options.relpTlsPort));
        if (!quiet) {
            std::string where = "listening on";
            for (const std::string& listener : listeners) where += " " + listener;
            std::fprintf(stderr, "%s\n", where.c_str());
        }
        const StopReason reason = receiver.Run(stopFd.get());
        const std::string report =
            json ? ReportJson(receiver.Ledger(), receiver.Stats(), receiver.Problems(), reason) +
                       "\n"
                 : ReportText(receiver.Ledger(), receiver.Stats(), receiver.Problems(), reason);
        std::fputs(report.c_str(), stdout);
        std::fflush(stdout);
        if (html) {
            try {
                html->Write(ReportHtml(receiver.Ledger(), receiver.Stats(), receiver.Problems(),
                                       reason, listeners));
            } catch (const std::runtime_error& e) {
                cli::PrintError("lumbrelle-listen", e.what());
                return kExitCannotWrite;
            }
        }
        return receiver.Ledger().Shortfall() ? cli::kExitFailed : cli::kExitOk;
    });
}
