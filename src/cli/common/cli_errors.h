#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace lumbrelle::cli {

/// A command line that cannot be run; what() names the option. Exit code 2.
class EUsage : public std::runtime_error {
public:
    EUsage(std::string_view option, std::string_view problem)
        : std::runtime_error(std::string(option) + ": " + std::string(problem)) {}
};

/// The program cannot do its work at all: a resource it was given cannot
/// be had (a port in use, a file it cannot read or write). what() names the
/// resource and gives the system's reason. Exit code 3.
class ECannotRun : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One line of text: CR LF and LF (the socket error texts hold one) become
/// a blank, other control characters are dropped.
std::string OneLine(std::string_view text);

/// Writes "program: text" as one line on standard error.
void PrintError(std::string_view program, std::string_view text);

/// The entry sequence of a headless program: parses the command line with
/// app (help and version print and give 0; a parse error gives one line
/// naming the option and 2), then runs run(). An EUsage gives 2, an
/// ECannotRun 3, any other exception one line and errorExit: for the sender
/// a failure (1), for the listener a run that could not be had (3). Returns
/// the exit code.
int RunProgram(std::string_view program, int errorExit, CLI::App& app, int argc, char** argv,
               const std::function<int()>& run);

}  // namespace lumbrelle::cli
