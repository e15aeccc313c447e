#pragma once

#include <string>
#include <string_view>
#include <vector>

// The process's arguments as the kernel holds them, and their display.
// A Windows build reads GetCommandLine and splits it; here the argument
// vector itself is at hand (/proc/self/cmdline), so nothing is split again:
// joining and splitting a text loses what the quoting cannot express.

namespace lumbrelle::platform {

// The argument vector of this process, program first, each argument exactly
// as it was passed; empty if it cannot be read.
std::vector<std::string> ProcessArguments();

// `arg` as text that reads back as exactly this one argument. Bare when it is
// not empty, has no blank at either end, and holds no control character, no
// `"`, no `\` and none of `separators`; otherwise in double quotes, with `"`
// and `\` escaped by a backslash and control characters written as \t, \n,
// \r or \xHH (so the text never breaks a line of a file it is written to).
std::string QuoteArgument(std::string_view arg, std::string_view separators);

// The command line as one text: the arguments joined by blanks, each quoted
// where a blank (or anything QuoteArgument() escapes) would make it ambiguous.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace lumbrelle::platform
