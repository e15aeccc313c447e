/*
 * Finds the program's own path, the folders derived from it and the temporary folder. Callers can
 * replace the install prefix and the temporary folder through the scoped override classes. These
 * set the two globals below and restore the previous value on destruction, so nested overrides
 * must end in reverse order of creation.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace lumbrelle::platform {

namespace {
std::optional<std::string> g_windowsOverride;
std::optional<std::string> g_tempOverride;

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    // Examples: /usr/bin/prog gives /usr/bin, /prog gives /, and prog gives an empty text.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

std::string ProgramFilePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        // A result that fills the buffer may have been cut, so it is retried with 512 bytes, then
        // 1024, and so on.
        buffer.resize(buffer.size() * 2);  // readlink truncates silently
    }
}

std::string WindowsDirectory() {
    if (g_windowsOverride) return *g_windowsOverride;
    // Two levels above the executable: /opt/x/bin/prog gives /opt/x. An empty program path gives
    // an empty text.
    return ParentOf(ParentOf(ProgramFilePath()));
}

std::string SystemDirectory() {
    std::string prefix = WindowsDirectory();
    // An override of / becomes empty here, giving /lib/lumbrelle rather than //lib/lumbrelle.
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    return prefix + "/lib/lumbrelle";
}

std::string TempPath() {
    if (g_tempOverride) return *g_tempOverride;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = tmpdir && IsFolder(tmpdir) ? std::string(tmpdir) : std::string("/tmp");
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

ScopedWindowsDirectoryOverride::ScopedWindowsDirectoryOverride(std::string prefix)
    : hadPrevious_(g_windowsOverride.has_value()),
      previous_(g_windowsOverride.value_or(std::string())) {
    g_windowsOverride = std::move(prefix);
}

ScopedWindowsDirectoryOverride::~ScopedWindowsDirectoryOverride() {
    if (hadPrevious_) {
        g_windowsOverride = previous_;
    } else {
        g_windowsOverride.reset();
    }
}

ScopedTempPathOverride::ScopedTempPathOverride(std::string path)
    : previous_(std::exchange(g_tempOverride, std::move(path))) {}

ScopedTempPathOverride::~ScopedTempPathOverride() {
    g_tempOverride = std::move(previous_);
}

}  // namespace lumbrelle::platform
