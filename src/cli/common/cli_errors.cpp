/*
 * Turns any text into one printable line and writes it as "program: text" on standard error.
 * RunProgram parses the command line, then runs the work, and gives each outcome its exit code.
 * Parsing and running sit in separate try blocks, so an exception thrown by run() is never
 * reported as a parse error.
 */
#include "cli/common/cli_errors.h"

#include <cstdio>

#include <CLI/CLI.hpp>

#include "cli/common/exit_codes.h"

namespace lumbrelle::cli {

std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR directly followed by LF is skipped, so CR LF gives a single blank, as LF alone
        // does.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r' || c == '\t') {
            line += ' ';
        } else if (static_cast<unsigned char>(c) >= 32 && c != 127) {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

void PrintError(std::string_view program, std::string_view text) {
    const std::string line = std::string(program) + ": " + OneLine(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int RunProgram(std::string_view program, int errorExit, CLI::App& app, int argc, char** argv,
               const std::function<int()>& run) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        std::fputs((std::string(e.what()) + "\n").c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        PrintError(program, std::string(e.what()) + " (see --help)");
        return kExitUsage;
    }
    try {
        return run();
    } catch (const EUsage& e) {
        PrintError(program, std::string(e.what()) + " (see --help)");
        return kExitUsage;
    } catch (const ECannotRun& e) {
        PrintError(program, e.what());
        return kExitCannotRun;
    } catch (const std::exception& e) {
        PrintError(program, e.what());
        return errorExit;
    }
}

}  // namespace lumbrelle::cli
