/*
 * Tests the helpers the diagnostic report is built from: text shaping, folder lookup, the
 * writability check with its scratch file, and version handling. Folders come from TMPDIR or the
 * platform overrides, so each test chooses what the helpers see. The version tables are checked at
 * their row boundaries, where a version equal to a bound and one just below it fall into different
 * rows.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/frame_test_util.h"
#include "app/hh_funcs.h"
#include "platform/folders.h"

namespace lumbrelle {
namespace {

using lumbrelle::test::CopyFile;
using lumbrelle::test::ReadFile;
using lumbrelle::test::ScopedEnv;
using lumbrelle::test::TempDir;
using lumbrelle::test::WriteFile;

TEST(ProbeTextTest, DropTrailingRemovesWholeCharactersOnly) {
    // In a UTF-8 locale trimming works on characters, not bytes.
    ScopedEnv utf8("LC_ALL", "C.UTF-8");
    EXPECT_EQ(DropTrailing("/a/b///", '/'), "/a/b");
    EXPECT_EQ(DropTrailing("///", '/'), "");
    EXPECT_EQ(DropTrailing("", '/'), "");
    EXPECT_EQ(DropTrailing("/a\xc3\xa9/", '/'), "/a\xc3\xa9");
    // The last byte of a two-byte character is not a character of its own.
    EXPECT_EQ(DropTrailing("x\xc3\xa9", '\xa9'), "x\xc3\xa9");
    ScopedEnv bytes("LC_ALL", "C");
    // In the C locale each byte is a character, so the last byte of the pair is dropped.
    EXPECT_EQ(DropTrailing("x\xc3\xa9", '\xa9'), "x\xc3");
}

TEST(ProbeTextTest, RepeatCharAndYesNoText) {
    EXPECT_EQ(RepeatChar('-', 3), "---");
    EXPECT_EQ(RepeatChar('-', 0), "");
    // A negative count gives the empty text.
    EXPECT_EQ(RepeatChar('-', -5), "");
    EXPECT_EQ(YesNoText(true), "YES");
    EXPECT_EQ(YesNoText(false), "NO");
}

TEST(ProbeFolderTest, TempAndSystemFolderHaveNoTrailingSlash) {
    TempDir tmp;
    {
        ScopedEnv env("TMPDIR", tmp.path() + "//");
        // Trailing slashes of TMPDIR are dropped.
        EXPECT_EQ(TempFolder(), tmp.path());
    }
    platform::ScopedWindowsDirectoryOverride windows("/opt/q/");
    // The system folder is the Windows directory, without its trailing slash, with lib/lumbrelle
    // appended.
    EXPECT_EQ(SystemFolder(), "/opt/q/lib/lumbrelle");
}

// The root is the empty text, to which paths are joined with "/".
TEST(ProbeFolderTest, TempFolderIsTheRootWhenMissing) {
    TempDir tmp;
    WriteFile(tmp / "file", "");
    for (const std::string& missing : {tmp / "gone/", tmp / "file/"}) {
        // A folder that is not there and a path through a regular file both count as missing.
        platform::ScopedTempPathOverride temp(missing);
        EXPECT_EQ(TempFolder(), "") << missing;
    }
    // A folder that is there is kept, so the empty answer above is no default.
    platform::ScopedTempPathOverride temp(tmp.path() + "/");
    EXPECT_EQ(TempFolder(), tmp.path());
}

class CanWriteToFolderTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string dir = tmp.MakeDir("dir");
    // The fixed scratch name the check creates inside the folder.
    std::string scratch = dir + "/$_Temp_$.$$$";
    std::string victim = tmp / "victim";

    bool ScratchExists() {
        struct stat st {};
        return ::lstat(scratch.c_str(), &st) == 0;
    }
};

TEST_F(CanWriteToFolderTest, WritableFolderLeavesNoScratchFile) {
    EXPECT_TRUE(CanWriteToFolder(dir));
    // Trailing slashes on the folder are accepted.
    EXPECT_TRUE(CanWriteToFolder(dir + "///"));
    EXPECT_FALSE(ScratchExists());
}

TEST_F(CanWriteToFolderTest, OldScratchFileIsEmptiedAndDeleted) {
    // A scratch file left from before does not block the check; it is emptied and removed.
    WriteFile(scratch, "left over");
    EXPECT_TRUE(CanWriteToFolder(dir));
    EXPECT_FALSE(ScratchExists());
}

TEST_F(CanWriteToFolderTest, MissingFolderOrBlockedNameIsNotWritable) {
    EXPECT_FALSE(CanWriteToFolder(tmp / "missing"));
    // A folder at the scratch name makes the file impossible to create, and the check leaves that
    // folder in place.
    std::filesystem::create_directory(scratch);
    EXPECT_FALSE(CanWriteToFolder(dir));
    EXPECT_TRUE(std::filesystem::is_directory(scratch));
}

TEST_F(CanWriteToFolderTest, PlantedLinksAreNeitherFollowedNorEmptied) {
    WriteFile(victim, "precious");
    // A symbolic link at the scratch name fails the check without truncating the file it points
    // to.
    ASSERT_EQ(::symlink(victim.c_str(), scratch.c_str()), 0);
    EXPECT_FALSE(CanWriteToFolder(dir));
    EXPECT_EQ(ReadFile(victim), "precious");
    std::filesystem::remove(scratch);

    // A hard link shares the file's contents, so emptying it would empty the linked file too; it
    // fails the check as well.
    ASSERT_EQ(::link(victim.c_str(), scratch.c_str()), 0);
    EXPECT_FALSE(CanWriteToFolder(dir));
    EXPECT_EQ(ReadFile(victim), "precious");

    // A dangling link must not make the file it names appear.
    std::filesystem::remove(scratch);
    ASSERT_EQ(::symlink((tmp / "new").c_str(), scratch.c_str()), 0);
    EXPECT_FALSE(CanWriteToFolder(dir));
    EXPECT_FALSE(std::filesystem::exists(tmp / "new"));
}

TEST(VersionTest, CompareVersionsComparesFieldsInOrderAsUnsigned) {
    EXPECT_EQ(CompareVersions(MakeVersion(1, 2, 3, 4), MakeVersion(1, 2, 3, 4)), 0);
    // The first field decides, even when every later field of the other version is 65535.
    EXPECT_EQ(CompareVersions(MakeVersion(2, 0, 0, 0), MakeVersion(1, 65535, 65535, 65535)), 1);
    EXPECT_EQ(CompareVersions(MakeVersion(1, 2, 3, 4), MakeVersion(1, 2, 3, 5)), -1);
    // 40000 in the third field orders above 3, as the test's name requires of an unsigned
    // comparison.
    EXPECT_EQ(CompareVersions(MakeVersion(1, 2, 40000, 0), MakeVersion(1, 2, 3, 9)), 1);
    EXPECT_EQ(MakeVersion(4, 70, 0, 1155).Text, "4.70.0.1155");
}

TEST(VersionTest, OldNumberingIsRewrittenOnlyUpToMinor70WithReleaseZero) {
    // 4.70.0.1155 becomes 4.70.1155.0: the last field moves into the third, and zero takes its
    // place.
    EXPECT_EQ(RewriteOldNumbering(MakeVersion(4, 70, 0, 1155)).Text, "4.70.1155.0");
    EXPECT_EQ(RewriteOldNumbering(MakeVersion(4, 40, 0, 308)).Text, "4.40.308.0");
    EXPECT_EQ(RewriteOldNumbering(MakeVersion(4, 71, 1712, 6)).Text, "4.71.1712.6");
    // Minor 71 is past the bound, so the zero third field is kept.
    EXPECT_EQ(RewriteOldNumbering(MakeVersion(4, 71, 0, 1712)).Text, "4.71.0.1712");
    // Major 5 with minor 0 and a zero third field is left as it is, so the minor bound alone does
    // not decide.
    EXPECT_EQ(RewriteOldNumbering(MakeVersion(5, 0, 0, 2014)).Text, "5.0.0.2014");
    EXPECT_EQ(RewriteOldNumbering(FileVersionInfo{}).Text, "");
}

// A version-table case: its test name, the version to look up and the name expected.
struct NameCase {
    const char* name;
    FileVersionInfo version;
    const char* expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class HHFriendlyNameTest : public ::testing::TestWithParam<NameCase> {};
TEST_P(HHFriendlyNameTest, FirstMatchingRowGivesTheName) {
    EXPECT_EQ(HHFriendlyNameFor(GetParam().version), GetParam().expected);
}
// 5.2.3669.1 is named "> 1.4a" while 5.2.3669.0 itself is "1.4a", and 5.2.3668.65535 falls to the
// "1.4" row. Below 4.72.7290.0 every version is "< 1.0", and a version with no text gets the empty
// name.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, HHFriendlyNameTest,
    ::testing::Values(NameCase{"NewerThan14a", MakeVersion(5, 2, 3669, 1), "> 1.4a"},
                      NameCase{"MuchNewer", MakeVersion(10, 0, 0, 0), "> 1.4a"},
                      NameCase{"Exactly14a", MakeVersion(5, 2, 3669, 0), "1.4a"},
                      NameCase{"JustBelow14a", MakeVersion(5, 2, 3668, 65535), "1.4"},
                      NameCase{"Exactly14", MakeVersion(5, 2, 3626, 0), "1.4"},
                      NameCase{"Exactly133", MakeVersion(4, 74, 9273, 0), "1.33"},
                      NameCase{"JustBelow133", MakeVersion(4, 74, 9272, 9), "1.32"},
                      NameCase{"Exactly121a", MakeVersion(4, 73, 8474, 0), "1.21a"},
                      NameCase{"Exactly11b", MakeVersion(4, 72, 8164, 0), "1.1b"},
                      NameCase{"Exactly10", MakeVersion(4, 72, 7290, 0), "1.0"},
                      NameCase{"JustBelow10", MakeVersion(4, 72, 7289, 0), "< 1.0"},
                      NameCase{"Zero", MakeVersion(0, 0, 0, 0), "< 1.0"},
                      NameCase{"NoVersion", FileVersionInfo{}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class IEFriendlyNameTest : public ::testing::TestWithParam<NameCase> {};
TEST_P(IEFriendlyNameTest, FirstMatchingRowGivesTheName) {
    EXPECT_EQ(IEFriendlyNameFor(GetParam().version), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Boundaries, IEFriendlyNameTest,
    ::testing::Values(
        NameCase{"NewerThan8", MakeVersion(8, 0, 0, 1), "> Internet Explorer 8"},
        NameCase{"Exactly8", MakeVersion(8, 0, 0, 0), "> Internet Explorer 7"},
        NameCase{"NewerThan7", MakeVersion(7, 0, 0, 1), "> Internet Explorer 7"},
        NameCase{"Exactly7", MakeVersion(7, 0, 0, 0), "Internet Explorer 6 (Windows Server 2003)"},
        NameCase{"Server2003", MakeVersion(6, 0, 3790, 0),
                 "Internet Explorer 6 (Windows Server 2003)"},
        NameCase{"BelowServer2003", MakeVersion(6, 0, 3789, 65535),
                 "Internet Explorer 6 (Windows Server 2003 RC2)"},
        NameCase{"XpSp2", MakeVersion(6, 0, 2900, 2180), "Internet Explorer 6 (Windows XP SP2)"},
        NameCase{"BelowXpSp2", MakeVersion(6, 0, 2900, 2179), "Internet Explorer 6 SP1"},
        NameCase{"MinorUpdate", MakeVersion(6, 0, 2712, 300),
                 "Internet Explorer 6 (Windows XP + minor update)"},
        NameCase{"PreviewRefresh", MakeVersion(6, 0, 2479, 6),
                 "Internet Explorer 6 Public Preview (Beta) Refresh"},
        NameCase{"Ie55", MakeVersion(5, 50, 4134, 600), "Internet Explorer 5.5"},
        NameCase{"Ie55WindowsMe", MakeVersion(5, 50, 4134, 599),
                 "Internet Explorer 5.5 for Windows Me (4.90.3000)"},
        NameCase{"Ie55ToolsBeta", MakeVersion(5, 50, 4030, 2400),
                 "Internet Explorer 5.5 & Internet Tools Beta"},
        NameCase{"Ie501", MakeVersion(5, 0, 2919, 6307), "Internet Explorer 5.01"},
        NameCase{"Ie501Rc2", MakeVersion(5, 0, 2919, 6306),
                 "Internet Explorer 5.01 (Windows 2000 RC2, build 5.00.2128)"},
        NameCase{"Ie5DeveloperPreview", MakeVersion(5, 0, 518, 0),
                 "Internet Explorer 5 Developer Preview (Beta 1)"},
        NameCase{"Ie40", MakeVersion(4, 71, 1712, 6), "Internet Explorer 4.0"},
        NameCase{"Ie30Rewritten", RewriteOldNumbering(MakeVersion(4, 70, 0, 1155)),
                 "Internet Explorer 3.0"},
        NameCase{"Ie10Plus", MakeVersion(4, 40, 308, 0), "Internet Explorer 1.0 (Plus!)"},
        NameCase{"BelowIe10Plus", MakeVersion(4, 40, 307, 65535),
                 "< Internet Explorer 1.0 (Plus!)"},
        NameCase{"NoVersion", FileVersionInfo{}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the viewer module and the start-up probe carry the test version; the probe's first three
// fields read 2, 5 and 0.
TEST(VersionTest, VersionsAreReadFromOurFilesAndMissingOnesFailSoft) {
    const std::string expected = LUMBRELLE_TEST_VERSION;
    EXPECT_EQ(FileVersionText(LUMBRELLE_TEST_VIEWER_MODULE), expected);
    const FileVersionInfo v = ReadFileVersion(LUMBRELLE_TEST_STARTUP_PROBE);
    EXPECT_EQ(v.Text, expected);
    EXPECT_EQ(v.Major, 2);
    EXPECT_EQ(v.Minor, 5);
    EXPECT_EQ(v.Release, 0);
    // The test program itself carries no version, and an empty or missing path gives the empty
    // text instead of failing.
    EXPECT_EQ(FileVersionText("/proc/self/exe"), "");  // the test program carries none
    EXPECT_EQ(FileVersionText(""), "");
    EXPECT_EQ(FileVersionText("/no/such/file"), "");
}

TEST(VersionTest, ViewerNameFollowsTheLocatedModuleAndTheBrowserProbeFailsSoft) {
    TempDir tmp;
    ScopedEnv dirs("XDG_CONFIG_DIRS", tmp.MakeDir("xdg"));
    platform::ScopedWindowsDirectoryOverride windows(tmp.path());
    // Before the module is copied no viewer is found, so its name is empty.
    EXPECT_EQ(HHFriendlyName(), "");
    tmp.MakeDir("lib/lumbrelle");
    CopyFile(LUMBRELLE_TEST_VIEWER_MODULE, tmp / "lib/lumbrelle/hhctrl.ocx");
    EXPECT_EQ(HHFriendlyName(), "< 1.0");  // our own viewer's 2.5 is not in the table
    // There is no browser component file on this platform.
    EXPECT_EQ(ReadIEVersion().Text, "");
    // With no browser version the friendly name is empty, as the table gives for a version with no
    // text.
    EXPECT_EQ(IEFriendlyName(), "");
}

}  // namespace
}  // namespace lumbrelle
