#pragma once

// Read access to a compiled help archive through chmlib: its objects by path
// and the facts its #SYSTEM object records (default topic, contents file,
// title, language).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct chmFile;

namespace lumbrelle::help {

class ChmArchive {
public:
    // Opens the archive; check IsOpen(). A missing file, a file that is not
    // a help archive and a damaged one chmlib cannot be trusted with leave it
    // closed, with ErrorText() saying which.
    explicit ChmArchive(const std::string& path);
    ~ChmArchive();
    ChmArchive(const ChmArchive&) = delete;
    ChmArchive& operator=(const ChmArchive&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    const std::string& ErrorText() const { return error_; }

    // Object content by its path inside the archive ("/pages/index.html" or
    // "pages/index.html"); nothing when absent or unreadable.
    std::optional<std::string> Read(const std::string& objectPath) const;

    // From #SYSTEM; when the archive lacks a record, the fallbacks described
    // at each are used so an archive from another compiler still opens.
    const std::string& DefaultTopic() const { return defaultTopic_; }  // else the first page found
    const std::string& ContentsFile() const { return contentsFile_; }  // else the first .hhc found
    const std::string& Title() const { return title_; }
    std::uint32_t Lcid() const { return lcid_; }  // 0x0409 when not recorded

private:
    void ReadSystem();
    void FindFallbacks();

    chmFile* file_ = nullptr;
    std::string error_;
    std::string defaultTopic_;
    std::string contentsFile_;
    std::string title_;
    std::uint32_t lcid_ = 0x0409;
};

}  // namespace lumbrelle::help
