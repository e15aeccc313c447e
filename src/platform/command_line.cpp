/*
 * Reads this process's argument vector from the kernel's NUL-separated copy and turns arguments
 * into display text. Only arguments that would otherwise not read back as themselves are quoted;
 * JoinCommandLine quotes each one with a blank counted as a separator.
 */
#include "platform/command_line.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace lumbrelle::platform {

namespace {

bool IsControl(unsigned char c) {
    // Only C0 controls and DEL count; bytes from 0x80 up pass bare, so multi-byte text is kept as
    // it is.
    return c < 0x20 || c == 0x7F;
}

bool NeedsQuotes(std::string_view arg, std::string_view separators) {
    // An empty argument needs quotes to show up at all, and blanks at either end would be lost
    // between separators.
    if (arg.empty() || arg.front() == ' ' || arg.back() == ' ') return true;
    for (const char c : arg) {
        if (c == '"' || c == '\\' || IsControl(static_cast<unsigned char>(c)) ||
            separators.find(c) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> ProcessArguments() {
    // Every argument ends with a NUL, an empty one too; an argument cannot
    // hold a NUL, so the split is exact.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        // The trailing NUL moves start to the size, which ends the loop without an extra empty
        // argument. An unreadable file gives an empty text and so no arguments.
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::string QuoteArgument(std::string_view arg, std::string_view separators) {
    if (!NeedsQuotes(arg, separators)) return std::string(arg);
    std::string out = "\"";
    for (const char c : arg) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (IsControl(static_cast<unsigned char>(c))) {
                    // Room for the backslash, x, two hex digits and the NUL; byte 0x01 becomes
                    // \x01.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& arg : arguments) {
        if (!line.empty()) line += ' ';
        line += QuoteArgument(arg, " ");
    }
    return line;
}

}  // namespace lumbrelle::platform
