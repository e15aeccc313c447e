#pragma once

#include <optional>
#include <string>

// Where the program and the platform keep their files.
//
// The installation prefix stands in for the Windows folder: the parent of the
// program's folder (stage/ for stage/bin/lumbrelle, /usr for /usr/bin/...).
// Its lib/lumbrelle folder stands in for the system folder, where the help
// viewer module lives.

namespace lumbrelle::platform {

// Full path of the running executable (/proc/self/exe); empty if unreadable.
std::string ProgramFilePath();

// The installation prefix, without a trailing "/" unless it is the root.
std::string WindowsDirectory();

// WindowsDirectory() + "/lib/lumbrelle".
std::string SystemDirectory();

// The user's temporary folder with a trailing "/": $TMPDIR when it names an
// existing folder, else "/tmp/". Not checked further.
std::string TempPath();

// Makes WindowsDirectory() (and so SystemDirectory()) answer `prefix` until
// the guard is destroyed. For tests.
class ScopedWindowsDirectoryOverride {
public:
    explicit ScopedWindowsDirectoryOverride(std::string prefix);
    ~ScopedWindowsDirectoryOverride();
    ScopedWindowsDirectoryOverride(const ScopedWindowsDirectoryOverride&) = delete;
    ScopedWindowsDirectoryOverride& operator=(const ScopedWindowsDirectoryOverride&) = delete;

private:
    bool hadPrevious_;
    std::string previous_;
};

// Makes TempPath() answer `path` as it is (checked or not) until the guard
// is destroyed: a machine without a temporary folder, for tests.
class ScopedTempPathOverride {
public:
    explicit ScopedTempPathOverride(std::string path);
    ~ScopedTempPathOverride();
    ScopedTempPathOverride(const ScopedTempPathOverride&) = delete;
    ScopedTempPathOverride& operator=(const ScopedTempPathOverride&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace lumbrelle::platform
