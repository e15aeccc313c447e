// lumbrelle-send: the entry sequence. Everything else lives in the layers.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <CLI/CLI.hpp>

#include "cli/common/cli_errors.h"
#include "cli/common/exit_codes.h"
#include "cli/common/help_formatter.h"
#include "cli/common/stop_signals.h"
#include "cli/sender/send_options.h"
#include "cli/sender/send_report.h"
#include "cli/sender/send_run.h"

namespace {
// Names the program in help, in the version string and as the prefix of its error messages.
constexpr const char* kProgram = "lumbrelle-send";
}

int main(int argc, char** argv) {
    using namespace lumbrelle::cli;
    CLI::App app;
    app.name(kProgram);
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + LUMBRELLE_VERSION);
    SendConfig config;
    AddSendOptions(app, config);
    return RunProgram(kProgram, kExitFailed, app, argc, argv, [&] {
        struct stat input {};
        // Standard input counts as message data only when it is a pipe or a regular file. A
        // terminal, or a failed fstat, leaves inputIsData false for FinishSendConfig.
        const bool inputIsData = ::fstat(STDIN_FILENO, &input) == 0 &&
                                 (S_ISFIFO(input.st_mode) || S_ISREG(input.st_mode));
        FinishSendConfig(app, config, inputIsData);
        if (config.tls.insecure) {
            PrintError(kProgram,
                       "warning: --insecure: the receiver's certificate and name are not verified");
        }
        InstallStopSignals();
        SendRun run(config);
        // Progress is shown only when not quiet and stderr is a terminal, so redirected logs get
        // no escape sequences.
        const bool showProgress = !config.quiet && ::isatty(STDERR_FILENO);
        if (showProgress) {
            run.onProgress = [](const SendProgress& progress) {
                // "\r\033[K" returns to the line's start and erases it, so each progress line
                // overwrites the one before.
                std::fprintf(stderr, "\r\033[K%s", ProgressText(progress).c_str());
                std::fflush(stderr);
            };
        }
        const SendSummary summary = run.Run();
        // Erases the last progress line so the summary starts on a clean line.
        if (showProgress) std::fputs("\r\033[K", stderr);
        if (config.json) {
            // The JSON goes to stdout and the text summary to stderr, so stdout carries only the
            // JSON.
            std::printf("%s\n", SummaryJson(config, summary).c_str());
            std::fflush(stdout);
        }
        if (!config.quiet) {
            std::fputs(SummaryText(config, summary).c_str(), stderr);
        } else if (!summary.firstError.empty()) {
            PrintError(kProgram, summary.firstError);
        }
        return ExitCode(summary);
    });
}
