#include "help/viewer/chm_archive.h"

#include <chm_lib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace lumbrelle::help {

namespace {

// Record codes of the #SYSTEM object.
constexpr unsigned kSystemContentsFile = 0;
constexpr unsigned kSystemDefaultTopic = 2;
constexpr unsigned kSystemTitle = 3;
constexpr unsigned kSystemLocale = 4;

// Help objects are pages, pictures and style sheets. A length beyond this
// comes from a damaged or hostile file and is not worth the memory.
constexpr std::uint64_t kMaxObjectSize = 64u * 1024 * 1024;

std::string WithLeadingSlash(const std::string& path) {
    return !path.empty() && path.front() == '/' ? path : "/" + path;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

std::string UpToNul(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace

ChmArchive::ChmArchive(const std::string& path) {
    struct stat info {};
    if (path.empty()) {
        error_ = "No help file was named.";
        return;
    }
    if (::stat(path.c_str(), &info) != 0) {
        error_ = "The file does not exist.";
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        error_ = "The name is a folder, not a help file.";
        return;
    }
    file_ = chm_open(path.c_str());
    if (file_ == nullptr) {
        error_ = "The file cannot be read or is not a compiled help file.";
        return;
    }
    ReadSystem();
    FindFallbacks();
}

ChmArchive::~ChmArchive() {
    if (file_ != nullptr) chm_close(file_);
}

std::optional<std::string> ChmArchive::Read(const std::string& objectPath) const {
    if (file_ == nullptr || objectPath.empty()) return std::nullopt;
    chmUnitInfo info{};
    const std::string path = WithLeadingSlash(objectPath);
    if (chm_resolve_object(file_, path.c_str(), &info) != CHM_RESOLVE_SUCCESS) return std::nullopt;
    if (info.length > kMaxObjectSize) return std::nullopt;
    std::string content(static_cast<std::size_t>(info.length), '\0');
    if (info.length == 0) return content;
    const LONGINT64 got =
        chm_retrieve_object(file_, &info, reinterpret_cast<unsigned char*>(content.data()), 0,
                            static_cast<LONGINT64>(info.length));
    if (got != static_cast<LONGINT64>(info.length)) return std::nullopt;
    return content;
}

void ChmArchive::ReadSystem() {
    const auto system = Read("/#SYSTEM");
    if (!system) return;
    const std::string& data = *system;
    // A version word, then records of (code, length, data), all little-endian.
    std::size_t pos = 4;
    while (pos + 4 <= data.size()) {
        const auto byte = [&data](std::size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(data[at]));
        };
        const unsigned code = byte(pos) | byte(pos + 1) << 8;
        const std::size_t length = byte(pos + 2) | byte(pos + 3) << 8;
        if (pos + 4 + length > data.size()) break;
        const std::string value = data.substr(pos + 4, length);
        switch (code) {
            case kSystemContentsFile:
                contentsFile_ = UpToNul(value);
                break;
            case kSystemDefaultTopic:
                defaultTopic_ = UpToNul(value);
                break;
            case kSystemTitle:
                title_ = UpToNul(value);
                break;
            case kSystemLocale:
                if (length >= 4)
                    lcid_ = byte(pos + 4) | byte(pos + 5) << 8 | byte(pos + 6) << 16 |
                            byte(pos + 7) << 24;
                break;
            default:
                break;
        }
        pos += 4 + length;
    }
}

void ChmArchive::FindFallbacks() {
    if (!defaultTopic_.empty() && !contentsFile_.empty()) return;
    struct Found {
        std::string page;
        std::string contents;
    } found;
    chm_enumerate(
        file_, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES,
        [](chmFile*, chmUnitInfo* unit, void* context) -> int {
            auto& result = *static_cast<Found*>(context);
            const std::string path = unit->path;
            if (result.contents.empty() && EndsWithNoCase(path, ".hhc")) result.contents = path;
            if (result.page.empty() &&
                (EndsWithNoCase(path, ".html") || EndsWithNoCase(path, ".htm")))
                result.page = path;
            return CHM_ENUMERATOR_CONTINUE;
        },
        &found);
    if (defaultTopic_.empty()) defaultTopic_ = found.page;
    if (contentsFile_.empty()) contentsFile_ = found.contents;
}

}  // namespace lumbrelle::help
