/*
 * Checks ReadFileVersionNote against built object files and against inputs that carry no note. The
 * parameterised suite reads each built file's note and compares it with the four version numbers
 * the build passes in as macros. The other two tests feed it non-object files, special files, an
 * empty path, truncated copies of the viewer module and a copy with its section-table offset
 * overwritten. Each of those must give an empty optional rather than an error.
 */
#include "platform/file_version.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/frame_test_util.h"

namespace lumbrelle::platform {
namespace {

using lumbrelle::test::ReadFile;
using lumbrelle::test::TempDir;
using lumbrelle::test::WriteFile;

// The version every built file must carry, in major, minor, release, build order; that order must
// match FileVersion's field order, since this is aggregate initialisation.
FileVersion Expected() {
    return {LUMBRELLE_TEST_VERSION_MAJOR, LUMBRELLE_TEST_VERSION_MINOR,
            LUMBRELLE_TEST_VERSION_RELEASE, LUMBRELLE_TEST_VERSION_BUILD};
}

struct BuiltFile {
    const char* name;
    const char* path;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BuiltFile& c, std::ostream* os) {
    *os << c.name;
}

class BuiltFileVersionTest : public ::testing::TestWithParam<BuiltFile> {};

TEST_P(BuiltFileVersionTest, CarriesTheProgramVersionNote) {
    const std::optional<FileVersion> v = ReadFileVersionNote(GetParam().path);
    ASSERT_TRUE(v.has_value()) << GetParam().path;
    EXPECT_EQ(*v, Expected());
}

// The program itself is listed only when the build defines its path. The name lambda makes each
// case's name the test's suffix, so names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(OurFiles, BuiltFileVersionTest,
                         ::testing::Values(
#ifdef LUMBRELLE_TEST_PROGRAM
                             BuiltFile{"Program", LUMBRELLE_TEST_PROGRAM},
#endif
                             BuiltFile{"ViewerModule", LUMBRELLE_TEST_VIEWER_MODULE},
                             BuiltFile{"StartupProbe", LUMBRELLE_TEST_STARTUP_PROBE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileVersionTest, FilesWithoutANoteHaveNoVersion) {
    TempDir tmp;
    WriteFile(tmp / "text", "plain text, not an object file\n");
    ::mkfifo((tmp / "fifo").c_str(), 0600);
    // The test expects none of these to carry the note: the running test binary, a text file, a
    // path that does not exist, a directory, a FIFO and the empty string.
    for (const std::string& path : {std::string("/proc/self/exe"), tmp / "text", tmp / "missing",
                                    tmp.path(), tmp / "fifo", std::string()}) {
        EXPECT_EQ(ReadFileVersionNote(path), std::nullopt) << path;
    }
}

TEST(FileVersionTest, DamagedFilesGiveNoVersionInsteadOfFailing) {
    TempDir tmp;
    const std::string module = ReadFile(LUMBRELLE_TEST_VIEWER_MODULE);
    // With more than 4096 bytes, the cuts at 4, 16 and 64 bytes and at half the file are all real
    // truncations, distinct from one another and from the whole.
    ASSERT_GT(module.size(), 4096u);
    // Cut anywhere, or with the section table's place overwritten.
    for (size_t size : {size_t{4}, size_t{16}, size_t{64}, module.size() / 2, module.size() - 1}) {
        WriteFile(tmp / "cut", module.substr(0, size));
        EXPECT_EQ(ReadFileVersionNote(tmp / "cut"), std::nullopt) << size;
    }
    std::string bad = module;
    for (int i = 0; i < 8; ++i) bad[0x28 + i] = '\xff';  // e_shoff of a 64-bit header
    WriteFile(tmp / "bad", bad);
    EXPECT_EQ(ReadFileVersionNote(tmp / "bad"), std::nullopt);
}

}  // namespace
}  // namespace lumbrelle::platform
