#include "help/viewer/chm_archive.h"

#include <chm_lib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <unordered_set>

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

// A listing of more entries than this is not a help file worth searching.
constexpr std::size_t kMaxListedEntries = 200000;

std::uint64_t LittleEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

bool ReadAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t length) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Follows the chain of directory listing chunks the way chmlib's enumeration
// does (the same offsets, wrapping included) and says whether it comes back
// to a chunk it has already listed. chmlib follows such a chain forever, so a
// damaged file must be caught before anything enumerates it. A chain that
// ends in an unreadable chunk is no loop: chmlib stops there too.
bool DirectoryChainLoops(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool loops = false;
    unsigned char header[0x58];
    unsigned char listing[0x54];
    if (ReadAt(fd, 0, header, sizeof header) && std::memcmp(header, "ITSF", 4) == 0) {
        const std::uint64_t directory = LittleEndian(header + 0x48, 8);
        if (ReadAt(fd, directory, listing, sizeof listing) &&
            std::memcmp(listing, "ITSP", 4) == 0) {
            const std::uint64_t chunks = directory + LittleEndian(listing + 0x08, 4);
            const std::uint64_t chunkLength = LittleEndian(listing + 0x10, 4);
            auto block = static_cast<std::int32_t>(LittleEndian(listing + 0x20, 4));
            std::unordered_set<std::uint64_t> seen;
            while (block != -1) {
                const std::uint64_t offset =
                    chunks +
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(block)) * chunkLength;
                if (!seen.insert(offset).second) {
                    loops = true;
                    break;
                }
                unsigned char chunk[0x14];
                if (chunkLength < sizeof chunk || !ReadAt(fd, offset, chunk, sizeof chunk) ||
                    std::memcmp(chunk, "PMGL", 4) != 0)
                    break;
                block = static_cast<std::int32_t>(LittleEndian(chunk + 0x10, 4));
            }
        }
    }
    ::close(fd);
    return loops;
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
    if (DirectoryChainLoops(path)) {
        chm_close(file_);
        file_ = nullptr;
        error_ = "The help file is damaged: its list of contents loops back on itself.";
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
        std::unordered_set<std::string> seen;
    } found;
    chm_enumerate(
        file_, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES,
        [](chmFile*, chmUnitInfo* unit, void* context) -> int {
            auto& result = *static_cast<Found*>(context);
            std::string path = unit->path;
            // A second guard against a damaged listing: a path seen before
            // means it repeats itself.
            if (result.seen.size() >= kMaxListedEntries || !result.seen.insert(path).second)
                return CHM_ENUMERATOR_SUCCESS;
            if (result.contents.empty() && EndsWithNoCase(path, ".hhc")) result.contents = path;
            if (result.page.empty() &&
                (EndsWithNoCase(path, ".html") || EndsWithNoCase(path, ".htm")))
                result.page = path;
            return result.page.empty() || result.contents.empty() ? CHM_ENUMERATOR_CONTINUE
                                                                  : CHM_ENUMERATOR_SUCCESS;
        },
        &found);
    if (defaultTopic_.empty()) defaultTopic_ = found.page;
    if (contentsFile_.empty()) contentsFile_ = found.contents;
}

}  // namespace lumbrelle::help
