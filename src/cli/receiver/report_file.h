#pragma once

#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace lumbrelle {

/// A report file the listener writes when it stops (--html). It is opened
/// when the listener starts, so a path that cannot be written fails before
/// any message is taken, and it is emptied only when the report is written,
/// so a run that never starts leaves an earlier report as it was.
class ReportFile {
public:
    /// Throws std::runtime_error "open PATH: reason".
    explicit ReportFile(std::string path);
    /// Replaces the file's content; throws std::runtime_error "write PATH: reason".
    void Write(std::string_view text);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    UniqueFd fd_;
};

}  // namespace lumbrelle
