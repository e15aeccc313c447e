#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A file's version: four 16-bit numbers, as our program and the help viewer
// module carry them in their ".note.fileversion" ELF note (owner name
// "FileVersion", description Major, Minor, Release, Build; see
// cmake/FileVersion.cmake). A Windows build reads the version resource.

namespace lumbrelle::platform {

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version note of the ELF file at `path`; nullopt when the path names no
// readable regular file, the file is not ELF, is damaged, or has no note.
std::optional<FileVersion> ReadFileVersionNote(const std::string& path);

}  // namespace lumbrelle::platform
