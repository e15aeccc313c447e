#pragma once

// Runs the built lumbrelle-send as a user's shell would, and collects what
// it wrote and how it ended.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lumbrelle::test {

struct ProgramResult {
    int exitCode = -1;  ///< exit status, or 128 + signal when a signal ended it
    std::string out;
    std::string err;
    double cpuSeconds = 0;   ///< user + system time the program used
    double wallSeconds = 0;  ///< from start to its end
};

struct ProgramRun {
    std::vector<std::string> args;
    std::string input;  ///< written to standard input (a pipe), then closed; none: /dev/null
    bool keepInputOpen = false;  ///< leave standard input open, as a terminal would
    /// Sends SIGINT once this answers true (asked every 20 ms).
    std::function<bool()> interruptWhen;
    /// After the first SIGINT, sends a second once this answers true.
    std::function<bool()> interruptAgainWhen;
    /// Kills the program when it runs longer (the result then says -1).
    std::chrono::milliseconds limit = std::chrono::seconds(60);
};

ProgramResult RunProgram(const std::string& program, const ProgramRun& run);

}  // namespace lumbrelle::test
