// lumbrelle-listen: the entry sequence. Receives syslog, shows what arrives
// and accounts for every message a lumbrelle-send run marked; everything but
// the order of the steps lives in the layers.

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
#include "cli/common/help_formatter.h"
#include "cli/receiver/receive_options.h"
#include "cli/receiver/receiver.h"
#include "cli/receiver/report.h"
#include "cli/receiver/report_file.h"

namespace {
constexpr const char* kProgram = "lumbrelle-listen";
}

int main(int argc, char** argv) {
    using namespace lumbrelle;
    CLI::App app;
    app.name(kProgram);
    app.formatter(std::make_shared<cli::HelpFormatter>());
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + LUMBRELLE_VERSION);
    cli::ReceiveConfig config;
    cli::AddReceiveOptions(app, config);
    const ReceiverOptions& options = config.receiver;

    return cli::RunProgram(kProgram, cli::kExitCannotRun, app, argc, argv, [&] {
        cli::FinishReceiveConfig(app, config, ::isatty(STDOUT_FILENO) != 0);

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
        if (!config.htmlPath.empty()) {
            try {
                html = std::make_unique<ReportFile>(config.htmlPath);
            } catch (const std::runtime_error& e) {
                throw cli::ECannotRun(e.what());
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
        if (!config.quiet) {
            std::string where = "listening on";
            for (const std::string& listener : listeners) where += " " + listener;
            std::fprintf(stderr, "%s\n", where.c_str());
        }
        const StopReason reason = receiver.Run(stopFd.get());
        const std::string report =
            config.json
                ? ReportJson(receiver.Ledger(), receiver.Stats(), receiver.Problems(), reason) +
                      "\n"
                : ReportText(receiver.Ledger(), receiver.Stats(), receiver.Problems(), reason);
        std::fputs(report.c_str(), stdout);
        std::fflush(stdout);
        if (html) {
            try {
                html->Write(ReportHtml(receiver.Ledger(), receiver.Stats(), receiver.Problems(),
                                       reason, listeners));
            } catch (const std::runtime_error& e) {
                throw cli::ECannotRun(e.what());
            }
        }
        return receiver.Ledger().Shortfall() ? cli::kExitFailed : cli::kExitOk;
    });
}
