// lumbrelle-listen: the entry sequence. Receives syslog, shows what arrives
// and accounts for every message a lumbrelle-send run marked; everything but
// the order of the steps lives in the layers.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/common/cli_errors.h"
#include "cli/common/exit_codes.h"
#include "cli/common/help_formatter.h"
#include "cli/receiver/ready_file.h"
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

        // Whatever keeps the listener from starting (a port in use, a
        // certificate that does not load, a --jsonl file it cannot create,
        // a --read input it cannot open) means it could not run at all.
        std::unique_ptr<Receiver> opened;
        try {
            opened = std::make_unique<Receiver>(options);
        } catch (const std::exception& e) {
            throw cli::ECannotRun(e.what());
        }
        Receiver& receiver = *opened;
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
        const std::vector<ListenerInfo> entries = receiver.ListenerEntries();
        if (!config.readyFile.empty()) {
            try {
                WriteReadyFile(config.readyFile, entries);
            } catch (const std::system_error& e) {
                throw cli::ECannotRun(e.what());
            }
        }
        const std::vector<std::string> listeners = receiver.Listeners();
        if (!config.quiet && !listeners.empty())
            std::fprintf(stderr, "%s\n", receiver.ListeningLine().c_str());
        const StopReason reason = receiver.Run(stopFd.get());
        const std::string report = config.json ? ReportJson(receiver.Ledger(), receiver.Stats(),
                                                            receiver.Problems(), reason, entries) +
                                                     "\n"
                                               : ReportText(receiver.Ledger(), receiver.Stats(),
                                                            receiver.Problems(), reason);
        // Lines that could not be shown or written were lost: that is the
        // error the run ends with, whether or not the report gets out.
        if (!receiver.OutputError().empty()) {
            try {
                WriteReport(stdout, "standard output", report, stopFd.get());
            } catch (const std::exception&) {
            }
            throw cli::ECannotRun(receiver.OutputError());
        }
        WriteReport(stdout, "standard output", report, stopFd.get());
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
