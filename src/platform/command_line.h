#pragma once

#include <string>
#include <string_view>
#include <vector>

// The process command line as one text, and its split into parameters.
// A Windows build reads GetCommandLine; here /proc/self/cmdline is joined
// with blanks, an argument containing a blank (or any other character up to
// the blank, or nothing at all) put in double quotes.

namespace lumbrelle::platform {

std::string ProcessCommandLine();

// Joins arguments the way ProcessCommandLine() does.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// Splits a command line into parameters: characters up to the blank separate
// them, double quotes group such characters into one parameter and are
// removed. Element 0 is the program as written on the command line.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Makes ProcessCommandLine() answer `commandLine` until the guard is
// destroyed. For tests.
class ScopedCommandLineOverride {
public:
    explicit ScopedCommandLineOverride(std::string commandLine);
    ~ScopedCommandLineOverride();
    ScopedCommandLineOverride(const ScopedCommandLineOverride&) = delete;
    ScopedCommandLineOverride& operator=(const ScopedCommandLineOverride&) = delete;

private:
    bool hadPrevious_;
    std::string previous_;
};

}  // namespace lumbrelle::platform
