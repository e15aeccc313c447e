// Build step for the help file: blanks the note that the help compiler stores
// in every archive it writes ("/_#_README_#_"). The note names the compiler's
// makers, and the help must name no product but our own. The note sits in the
// archive's uncompressed section, so overwriting its bytes in place with
// blanks keeps every offset and the archive valid. Then checks that the
// archive has what the help viewer needs: a default topic in #SYSTEM and the
// contents file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <chm_lib.h>

namespace {

constexpr const char* kNotePath = "/_#_README_#_";

bool ReadObject(chmFile* file, const char* path, std::string& out) {
    chmUnitInfo info{};
    if (chm_resolve_object(file, path, &info) != CHM_RESOLVE_SUCCESS) return false;
    out.assign(static_cast<std::size_t>(info.length), '\0');
    if (info.length == 0) return true;
    const LONGINT64 got =
        chm_retrieve_object(file, &info, reinterpret_cast<unsigned char*>(out.data()), 0,
                            static_cast<LONGINT64>(info.length));
    return got == static_cast<LONGINT64>(info.length);
}

// #SYSTEM holds a version word and then records of (code, length, data);
// code 2 is the default topic, code 0 the contents file.
std::string SystemRecord(const std::string& system, unsigned wanted) {
    std::size_t pos = 4;
    while (pos + 4 <= system.size()) {
        const unsigned code = static_cast<unsigned char>(system[pos]) |
                              static_cast<unsigned char>(system[pos + 1]) << 8;
        const std::size_t length = static_cast<unsigned char>(system[pos + 2]) |
                                   static_cast<unsigned char>(system[pos + 3]) << 8;
        if (pos + 4 + length > system.size()) break;
        if (code == wanted) {
            std::string value = system.substr(pos + 4, length);
            if (const auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
            return value;
        }
        pos += 4 + length;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: chm_scrub <file.chm>\n";
        return 2;
    }
    const std::string path = argv[1];

    std::string note;
    {
        chmFile* file = chm_open(path.c_str());
        if (file == nullptr) {
            std::cerr << path << ": not a readable help archive\n";
            return 1;
        }
        const bool hasNote = ReadObject(file, kNotePath, note);
        chm_close(file);
        if (!hasNote) note.clear();
    }

    if (!note.empty()) {
        std::vector<char> bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const std::string all(bytes.begin(), bytes.end());
        const std::size_t at = all.find(note);
        if (at == std::string::npos) {
            std::cerr << path << ": the compiler note is not stored uncompressed\n";
            return 1;
        }
        if (all.find(note, at + 1) != std::string::npos) {
            std::cerr << path << ": the compiler note occurs twice; refusing to guess\n";
            return 1;
        }
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at));
        const std::string blanks(note.size(), ' ');
        out.write(blanks.data(), static_cast<std::streamsize>(blanks.size()));
        if (!out) {
            std::cerr << path << ": cannot write\n";
            return 1;
        }
    }

    chmFile* file = chm_open(path.c_str());
    if (file == nullptr) {
        std::cerr << path << ": unreadable after scrubbing\n";
        return 1;
    }
    std::string system, contents, after;
    const bool ok = ReadObject(file, "/#SYSTEM", system);
    const std::string topic = ok ? SystemRecord(system, 2) : std::string();
    const std::string hhc = ok ? SystemRecord(system, 0) : std::string();
    const bool hasContents =
        !hhc.empty() && ReadObject(file, ("/" + hhc).c_str(), contents) && !contents.empty();
    const bool hasTopic =
        !topic.empty() && ReadObject(file, ("/" + topic).c_str(), after) && !after.empty();
    std::string noteAfter;
    const bool noteClean = !ReadObject(file, kNotePath, noteAfter) ||
                           noteAfter.find_first_not_of(' ') == std::string::npos;
    chm_close(file);
    if (!hasTopic || !hasContents || !noteClean) {
        std::cerr << path << ": missing default topic or contents after scrubbing\n";
        return 1;
    }
    return 0;
}
