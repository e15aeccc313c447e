/*
 * Finds a file's version in an ELF note without loading the whole file. ReadFileVersionNote checks
 * that the path is a regular ELF file in native byte order. ReadNote, instantiated for the 32- or
 * 64-bit header layout, then reads the section table, finds note sections named .note.fileversion
 * and returns the first note whose owner is FileVersion. Every read goes through ReadAt, which
 * bounds it by the file size, and any inconsistency ends in nullopt.
 */
#include "platform/file_version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace lumbrelle::platform {

namespace {

constexpr char kSectionName[] = ".note.fileversion";
constexpr char kOwnerName[] = "FileVersion";  // 11 characters and the NUL
// Section tables and notes of sane files are far smaller: a damaged or
// hostile header must not make us allocate gigabytes.
constexpr std::uint64_t kMaxTableBytes = 1u << 20;

bool ReadAt(int fd, std::uint64_t offset, void* out, std::uint64_t size, std::uint64_t fileSize) {
    // The check is written as size > fileSize - offset so that offset + size cannot wrap around.
    // offset is checked first, so the subtraction cannot underflow.
    if (offset > fileSize || size > fileSize - offset) return false;
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        // pread may return fewer bytes than asked, so the loop continues; 0 (end of file) or an
        // error fails the whole read.
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// The shape shared by 32- and 64-bit section headers, so the search below is written once for
// both.
struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

template <typename Ehdr, typename Shdr>
std::optional<FileVersion> ReadNote(int fd, std::uint64_t fileSize) {
    Ehdr eh{};
    if (!ReadAt(fd, 0, &eh, sizeof eh, fileSize)) return std::nullopt;
    // Entries smaller than Shdr would make each read overlap the next entry.
    if (eh.e_shoff == 0 || eh.e_shoff > fileSize || eh.e_shentsize < sizeof(Shdr)) {
        return std::nullopt;
    }

    auto readSection = [&](std::uint64_t index, Section& out) {
        Shdr sh{};
        if (!ReadAt(fd, eh.e_shoff + index * eh.e_shentsize, &sh, sizeof sh, fileSize)) {
            return false;
        }
        out = {sh.sh_name, sh.sh_type, sh.sh_offset, sh.sh_size, sh.sh_link};
        return true;
    };

    // Files with very many sections keep the real counts in section 0.
    std::uint64_t count = eh.e_shnum;
    std::uint64_t namesIndex = eh.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        Section first;
        if (!readSection(0, first)) return std::nullopt;
        if (count == 0) count = first.size;
        if (namesIndex == SHN_XINDEX) namesIndex = first.link;
    }
    // Caps the table at kMaxTableBytes: at most 16384 entries of 64 bytes for ELF64.
    if (count == 0 || count > kMaxTableBytes / sizeof(Shdr) || namesIndex >= count) {
        return std::nullopt;
    }

    Section names;
    if (!readSection(namesIndex, names) || names.size > kMaxTableBytes) return std::nullopt;
    std::vector<char> nameTable(names.size);
    if (!ReadAt(fd, names.offset, nameTable.data(), names.size, fileSize)) return std::nullopt;
    auto nameAt = [&](std::uint32_t offset) -> std::string_view {
        if (offset >= nameTable.size()) return {};
        const char* start = nameTable.data() + offset;
        // strnlen keeps a name that lacks a terminating NUL inside the table.
        return {start, strnlen(start, nameTable.size() - offset)};
    };

    for (std::uint64_t i = 0; i < count; ++i) {
        Section s;
        if (!readSection(i, s)) return std::nullopt;
        if (s.type != SHT_NOTE || nameAt(s.name) != kSectionName) continue;
        if (s.size > kMaxTableBytes) return std::nullopt;
        std::vector<unsigned char> data(s.size);
        if (!ReadAt(fd, s.offset, data.data(), s.size, fileSize)) return std::nullopt;

        // Notes: namesz, descsz, type, then name and description, each
        // padded to 4 bytes.
        auto pad4 = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
        std::uint64_t pos = 0;
        // pos never exceeds data.size(), so the subtraction cannot wrap. Fewer than 12 bytes left
        // cannot hold another header.
        while (data.size() - pos >= 12) {
            std::uint32_t header[3];
            std::memcpy(header, data.data() + pos, sizeof header);
            pos += 12;
            // pad4 works in 64 bits, so a namesz of 0xFFFFFFFF becomes 0x100000000 without
            // wrapping and is then rejected by the size check.
            const std::uint64_t nameSize = pad4(header[0]);
            const std::uint64_t descSize = pad4(header[1]);
            // A note that does not fit ends the scan of this section only; later sections are
            // still searched.
            if (nameSize > data.size() - pos || descSize > data.size() - pos - nameSize) break;
            // namesz must equal exactly 12, the owner name with its NUL, which pad4 leaves
            // unchanged at 12.
            const bool ours = header[0] == sizeof kOwnerName &&
                              std::memcmp(data.data() + pos, kOwnerName, sizeof kOwnerName) == 0;
            // The description needs 8 bytes for the four 16-bit numbers. They are read in native
            // order, which the caller has already checked.
            if (ours && header[1] >= 8) {
                std::uint16_t v[4];
                std::memcpy(v, data.data() + pos + nameSize, sizeof v);
                return FileVersion{v[0], v[1], v[2], v[3]};
            }
            pos += nameSize + descSize;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileVersion> ReadFileVersionNote(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // O_NONBLOCK: opening a FIFO planted under a probed name must not hang.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    unsigned char ident[EI_NIDENT];
    if (!ReadAt(fd.get(), 0, ident, sizeof ident, fileSize)) return std::nullopt;
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    // Only files in this machine's byte order are ours to read.
    constexpr unsigned char kNativeData =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != kNativeData) return std::nullopt;
    if (ident[EI_CLASS] == ELFCLASS64) return ReadNote<Elf64_Ehdr, Elf64_Shdr>(fd.get(), fileSize);
    if (ident[EI_CLASS] == ELFCLASS32) return ReadNote<Elf32_Ehdr, Elf32_Shdr>(fd.get(), fileSize);
    return std::nullopt;
}

}  // namespace lumbrelle::platform
