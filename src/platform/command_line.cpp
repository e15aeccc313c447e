#include "platform/command_line.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace lumbrelle::platform {

namespace {
std::optional<std::string> g_override;

bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& arg : arguments) {
        if (!line.empty()) line += ' ';
        bool quote = arg.empty();
        for (char c : arg) quote = quote || IsSeparator(c);
        line += quote ? "\"" + arg + "\"" : arg;
    }
    return line;
}

std::string ProcessCommandLine() {
    if (g_override) return *g_override;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return JoinCommandLine(arguments);
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> params;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && IsSeparator(line[i])) ++i;
        if (i >= line.size()) break;
        std::string param;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsSeparator(line[i]))) {
            if (line[i] == '"') {
                quoted = !quoted;
            } else {
                param += line[i];
            }
            ++i;
        }
        params.push_back(std::move(param));
    }
    return params;
}

ScopedCommandLineOverride::ScopedCommandLineOverride(std::string commandLine)
    : hadPrevious_(g_override.has_value()), previous_(g_override.value_or(std::string())) {
    g_override = std::move(commandLine);
}

ScopedCommandLineOverride::~ScopedCommandLineOverride() {
    if (hadPrevious_) {
        g_override = previous_;
    } else {
        g_override.reset();
    }
}

}  // namespace lumbrelle::platform
