#include "help/viewer/chm_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <chm_lib.h>

#include "common/unique_fd.h"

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

// Compressed help is stored in blocks of 32 KB; chmlib allocates the length a
// file states for each of the few blocks it keeps, so a larger one is damage.
constexpr std::uint64_t kMaxCompressedBlock = 4u * 1024 * 1024;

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

// The directory of an archive is a chain of listing chunks (PMGL) under a
// tree of index chunks (PMGI). chmlib follows both without remembering where
// it has been, so a damaged file whose chain or tree leads back to a chunk
// already on the way makes it loop forever: listing the archive and even
// looking up one object, which opening it does. This walks both the way
// chmlib does (the same offsets, wrapping included) and says whether either
// loops. A way that ends in an unreadable chunk is no loop: chmlib stops there
// too. The lengths chmlib allocates and the numbers it divides by without
// looking are checked as well.
class DirectoryCheck {
public:
    explicit DirectoryCheck(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

    // Empty when the directory is sound or unreadable (chmlib then refuses
    // the file itself), else why it is damaged.
    std::string Fault() {
        struct stat info {};
        if (!fd_ || ::fstat(fd_.get(), &info) != 0) return {};
        fileSize_ = static_cast<std::uint64_t>(info.st_size);
        unsigned char header[0x58];
        unsigned char listing[0x54];
        if (!ReadAt(fd_.get(), 0, header, sizeof header) || std::memcmp(header, "ITSF", 4) != 0)
            return {};
        const std::uint64_t directory = LittleEndian(header + 0x48, 8);
        if (!ReadAt(fd_.get(), directory, listing, sizeof listing) ||
            std::memcmp(listing, "ITSP", 4) != 0)
            return {};
        chunks_ = directory + LittleEndian(listing + 0x08, 4);
        chunkLength_ = LittleEndian(listing + 0x10, 4);
        // chmlib allocates a chunk's length before it reads one, so a length
        // the file cannot hold would cost gigabytes for nothing.
        if (chunkLength_ < 0x14 || chunkLength_ > fileSize_)
            return "The help file is damaged: its directory has an impossible chunk length.";
        auto root = static_cast<std::int32_t>(LittleEndian(listing + 0x1C, 4));
        const auto head = static_cast<std::int32_t>(LittleEndian(listing + 0x20, 4));
        if (root < 0) root = head;
        if (ListingChainLoops(head) || IndexLoops(root))
            return "The help file is damaged: its list of contents loops back on itself.";
        // Where the uncompressed section starts: recorded from version 3 on,
        // else right after the directory.
        std::uint64_t content = directory + LittleEndian(header + 0x50, 8);
        unsigned char contentAt[8];
        if (LittleEndian(header + 4, 4) >= 3 &&
            ReadAt(fd_.get(), 0x58, contentAt, sizeof contentAt))
            content = LittleEndian(contentAt, 8);
        if (!CompressionSettingsSound(content))
            return "The help file is damaged: its compression settings are invalid.";
        return {};
    }

private:
    std::uint64_t OffsetOf(std::int32_t block) const {
        return chunks_ +
               static_cast<std::uint64_t>(static_cast<std::int64_t>(block)) * chunkLength_;
    }

    bool ReadChunk(std::uint64_t offset, std::vector<unsigned char>& chunk) const {
        chunk.resize(static_cast<std::size_t>(chunkLength_));
        return ReadAt(fd_.get(), offset, chunk.data(), chunk.size());
    }

    bool ListingChainLoops(std::int32_t block) {
        std::unordered_set<std::uint64_t> seen;
        std::vector<unsigned char> chunk;
        while (block != -1) {
            const std::uint64_t offset = OffsetOf(block);
            if (!seen.insert(offset).second) return true;
            if (!ReadChunk(offset, chunk) || std::memcmp(chunk.data(), "PMGL", 4) != 0)
                return false;
            listings_.insert(offset);
            block = static_cast<std::int32_t>(LittleEndian(chunk.data() + 0x10, 4));
        }
        return false;
    }

    // chmlib divides by numbers from the compression settings and the reset
    // table without checking them, and goes on with the settings even when it
    // finds them unusable (a division by zero inside chm_open, or when a page
    // is read). Every entry for those objects in any listing chunk a lookup
    // can reach must hold numbers chmlib accepts and can divide by; an archive
    // without them, or with them in the compressed section, is left to
    // chmlib, which reads nothing compressed then.
    bool CompressionSettingsSound(std::uint64_t content) const {
        static constexpr std::string_view kSettings =
            "::DataSpace/Storage/MSCompressed/ControlData";
        static constexpr std::string_view kResetTable =
            "::DataSpace/Storage/MSCompressed/Transform/"
            "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
        std::vector<unsigned char> chunk;
        for (const std::uint64_t offset : listings_) {
            if (!ReadChunk(offset, chunk)) continue;
            for (const Entry& entry : Entries(chunk, 0x14, 3)) {
                const bool resetTable = entry.name.size() == kResetTable.size() &&
                                        EndsWithNoCase(entry.name, std::string(kResetTable));
                const bool settings = entry.name.size() == kSettings.size() &&
                                      EndsWithNoCase(entry.name, std::string(kSettings));
                if (!resetTable && !settings) continue;
                // An archive has two sections, plain (0) and compressed (1).
                // chmlib sets compression aside only for section 1 and reads
                // the settings from any other through its decompressor
                // before that is set up.
                if (entry.numbers[0] > 1) return false;
                if (entry.numbers[0] != 0) continue;
                if (resetTable) {
                    // Its block length: every compressed read divides by it,
                    // and chmlib allocates it for each block it keeps.
                    unsigned char blockLength[8];
                    if (content + entry.numbers[1] >= content &&
                        ReadAt(fd_.get(), content + entry.numbers[1] + 0x20, blockLength,
                               sizeof blockLength) &&
                        (LittleEndian(blockLength, 8) == 0 ||
                         LittleEndian(blockLength, 8) > kMaxCompressedBlock))
                        return false;
                    continue;
                }
                const std::uint64_t length = entry.numbers[2];
                unsigned char data[0x18];
                if (length < 0x18 || content + entry.numbers[1] < content ||
                    !ReadAt(fd_.get(), content + entry.numbers[1], data, sizeof data) ||
                    std::memcmp(data + 4, "LZXC", 4) != 0)
                    return false;
                const auto version = static_cast<std::uint32_t>(LittleEndian(data + 8, 4));
                auto resetInterval = static_cast<std::uint32_t>(LittleEndian(data + 12, 4));
                auto windowSize = static_cast<std::uint32_t>(LittleEndian(data + 16, 4));
                const auto windowsPerReset = static_cast<std::uint32_t>(LittleEndian(data + 20, 4));
                if (version == 2) {  // counted in 32 KB units
                    resetInterval *= 0x8000u;
                    windowSize *= 0x8000u;
                }
                // The decompressor takes windows of 32 KB to 2 MB, a power
                // of two; chmlib does not look whether it was set up.
                const bool window = windowSize >= 0x8000u && windowSize <= 0x200000u &&
                                    (windowSize & (windowSize - 1)) == 0;
                const std::uint32_t half = windowSize / 2;
                if (!window || resetInterval == 0 || resetInterval % half != 0 ||
                    resetInterval / half * windowsPerReset == 0)
                    return false;
            }
        }
        return true;
    }

    // Every child an index chunk names may be taken by some lookup, so any
    // way back to an index chunk still being descended counts as a loop.
    bool IndexLoops(std::int32_t root) {
        struct Step {
            std::uint64_t offset;
            std::vector<std::int32_t> children;
            std::size_t next = 0;
        };
        std::unordered_set<std::uint64_t> onTheWay;
        std::unordered_set<std::uint64_t> done;
        std::vector<Step> way;
        std::vector<unsigned char> chunk;
        const auto enter = [&](std::int32_t block) {
            const std::uint64_t offset = OffsetOf(block);
            if (block == -1 || done.count(offset) != 0) return false;
            if (onTheWay.count(offset) != 0) return true;
            const bool read = ReadChunk(offset, chunk);
            if (!read || std::memcmp(chunk.data(), "PMGI", 4) != 0) {
                // A listing chunk or unreadable: the lookup ends here.
                if (read && std::memcmp(chunk.data(), "PMGL", 4) == 0) listings_.insert(offset);
                done.insert(offset);
                return false;
            }
            std::vector<std::int32_t> children;
            for (const Entry& entry : Entries(chunk, 8, 1))
                children.push_back(static_cast<std::int32_t>(entry.numbers[0]));
            way.push_back({offset, std::move(children)});
            onTheWay.insert(offset);
            return false;
        };
        if (enter(root)) return true;
        while (!way.empty()) {
            Step& step = way.back();
            if (step.next == step.children.size()) {
                onTheWay.erase(step.offset);
                done.insert(step.offset);
                way.pop_back();
                continue;
            }
            if (enter(step.children[step.next++])) return true;
        }
        return false;
    }

    // The entries of a chunk: each a name (its length, then its bytes)
    // followed by some numbers, lengths and numbers as 7-bit groups, most
    // significant first. The name counts up to a NUL, as chmlib compares it.
    struct Entry {
        std::string name;
        std::uint64_t numbers[3] = {};
    };
    static std::vector<Entry> Entries(const std::vector<unsigned char>& chunk, std::size_t at,
                                      int numbersAfterName) {
        std::vector<Entry> entries;
        const std::size_t freeSpace = static_cast<std::size_t>(LittleEndian(chunk.data() + 4, 4));
        if (freeSpace > chunk.size()) return entries;
        // chmlib starts an entry anywhere before the free space and reads it
        // to its end, into the free space if need be; so does this, up to the
        // end of the chunk.
        const std::size_t end = chunk.size() - freeSpace;
        const auto number = [&](std::uint64_t& value) {
            value = 0;
            while (at < chunk.size()) {
                const unsigned char byte = chunk[at++];
                value = value << 7 | (byte & 0x7Fu);
                if (byte < 0x80) return true;
            }
            return false;
        };
        while (at < end) {
            Entry entry;
            std::uint64_t nameLength = 0;
            if (!number(nameLength) || nameLength > chunk.size() - at) break;
            const auto* name = reinterpret_cast<const char*>(chunk.data() + at);
            entry.name.assign(name, ::strnlen(name, static_cast<std::size_t>(nameLength)));
            at += static_cast<std::size_t>(nameLength);
            bool complete = true;
            for (int i = 0; i < numbersAfterName && complete; ++i)
                complete = number(entry.numbers[i]);
            if (!complete) break;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    const UniqueFd fd_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t chunks_ = 0;
    std::uint64_t chunkLength_ = 0;
    std::unordered_set<std::uint64_t> listings_;  // offsets of the listing chunks reached
};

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
    // Checked before chmlib opens it: opening already looks objects up.
    if (std::string fault = DirectoryCheck(path).Fault(); !fault.empty()) {
        error_ = std::move(fault);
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
