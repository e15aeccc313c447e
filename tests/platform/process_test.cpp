// Command line, OS version, locale, folders, module loading and 8-bit text.
#include "platform/command_line.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "app/frame_test_util.h"
#include "platform/ansi_text.h"
#include "platform/folders.h"
#include "platform/locale_info.h"
#include "platform/module_loader.h"
#include "platform/os_version.h"

namespace lumbrelle::platform {
namespace {

using lumbrelle::testing::ScopedEnv;
using lumbrelle::testing::TempDir;

struct SplitCase {
    const char* name;
    const char* line;
    std::vector<std::string> params;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAtBlanksAndGroupsQuotes) {
    EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"ProgramOnly", "/bin/prog", {"/bin/prog"}},
        SplitCase{"RunsOfBlanksAndTabs", "  prog \t /debug   x ", {"prog", "/debug", "x"}},
        SplitCase{"QuotedBlankKeptQuotesRemoved", "prog \"two words\" b",
                  {"prog", "two words", "b"}},
        SplitCase{"QuotesInsideAParameter", "prog a\"b c\"d", {"prog", "ab cd"}},
        SplitCase{"EmptyQuotedParameter", "prog \"\" x", {"prog", "", "x"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "prog \"a b", {"prog", "a b"}},
        SplitCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, JoinQuotesArgumentsWithBlanksAndSplitGivesThemBack) {
    const std::vector<std::string> args = {"/p/prog", "/debug", "two words", "", "tab\there"};
    EXPECT_EQ(JoinCommandLine(args), "/p/prog /debug \"two words\" \"\" \"tab\there\"");
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args);
}

TEST(CommandLineTest, ProcessCommandLineStartsWithTheProgramAndCanBeReplaced) {
    const std::string real = ProcessCommandLine();
    EXPECT_NE(real.find("platform_tests"), std::string::npos) << real;
    {
        ScopedCommandLineOverride fake("prog -debug");
        EXPECT_EQ(ProcessCommandLine(), "prog -debug");
    }
    EXPECT_EQ(ProcessCommandLine(), real);
}

struct ReleaseCase {
    const char* name;
    const char* release;
    int major, minor, build;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ParseReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ParseReleaseTest, TakesTheLeadingNumbers) {
    int major = -1, minor = -1, build = -1;
    ParseRelease(GetParam().release, major, minor, build);
    EXPECT_EQ(major, GetParam().major);
    EXPECT_EQ(minor, GetParam().minor);
    EXPECT_EQ(build, GetParam().build);
}

INSTANTIATE_TEST_SUITE_P(Releases, ParseReleaseTest,
                         ::testing::Values(ReleaseCase{"Debian", "6.1.0-18-amd64", 6, 1, 0},
                                           ReleaseCase{"ThreeNumbers", "5.15.133", 5, 15, 133},
                                           ReleaseCase{"TwoNumbers", "4.19-rc1", 4, 19, 0},
                                           ReleaseCase{"NoNumbers", "custom", 0, 0, 0},
                                           ReleaseCase{"Empty", "", 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OsVersionTest, ReportsTheKernelNameReleaseAndVersion) {
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    const OsVersionInfo os = ReadOsVersion();
    EXPECT_EQ(os.systemName, names.sysname);
    int major, minor, build;
    ParseRelease(names.release, major, minor, build);
    EXPECT_EQ(os.major, major);
    EXPECT_EQ(os.minor, minor);
    EXPECT_EQ(os.build, build);
    EXPECT_EQ(os.servicePack, names.version);
}

TEST(LocaleTest, LocaleNamesMapToWindowsIdentifiers) {
    EXPECT_EQ(LocaleIdForName("C"), 0x007Fu);
    EXPECT_EQ(LocaleIdForName("POSIX"), 0x007Fu);
    EXPECT_EQ(LocaleIdForName("C.UTF-8"), 0x007Fu);
    EXPECT_EQ(LocaleIdForName("en_US.UTF-8"), 0x0409u);
    EXPECT_EQ(LocaleIdForName("de_DE.ISO-8859-15@euro"), 0x0407u);
    EXPECT_EQ(LocaleIdForName("de_CH"), 0x0807u);
    EXPECT_EQ(LocaleIdForName("de_BE"), 0x0407u);  // unknown territory: the language's first
    EXPECT_EQ(LocaleIdForName("xx_YY"), 0x007Fu);
    EXPECT_EQ(LocaleIdForName(""), 0x007Fu);
}

TEST(LocaleTest, ThreadLocaleFollowsLcAllThenLcMessagesThenLang) {
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", std::nullopt);
    EXPECT_EQ(ThreadLocaleId(), 0x007Fu);
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(ThreadLocaleId(), 0x040Cu);
    ::setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
    EXPECT_EQ(ThreadLocaleId(), 0x0411u);
    ::setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_EQ(ThreadLocaleId(), 0x0809u);
}

TEST(LocaleTest, DateTimeAndDecimalSeparatorOfTheCLocale) {
    ScopedEnv all("LC_ALL", "C");
    const LocalDateTime t{2026, 1, 2, 3, 4, 5};
    EXPECT_EQ(FormatShortDate(t), "01/02/26");
    EXPECT_EQ(FormatLongTime(t), "03:04:05");
    EXPECT_EQ(DecimalSeparator(), ".");
}

TEST(FoldersTest, TempPathIsTmpdirWhenItIsAFolderElseTmp) {
    TempDir tmp;
    {
        ScopedEnv env("TMPDIR", tmp.path());
        EXPECT_EQ(TempPath(), tmp.path() + "/");
    }
    {
        ScopedEnv env("TMPDIR", tmp / "missing");
        EXPECT_EQ(TempPath(), "/tmp/");
    }
    ScopedEnv env("TMPDIR", std::nullopt);
    EXPECT_EQ(TempPath(), "/tmp/");
}

TEST(FoldersTest, PrefixIsTheParentOfTheProgramFolderUnlessReplaced) {
    const std::string program = ProgramFilePath();
    EXPECT_EQ(program, std::filesystem::canonical("/proc/self/exe").string());
    const std::filesystem::path prefix = std::filesystem::path(program).parent_path().parent_path();
    EXPECT_EQ(WindowsDirectory(), prefix.string());
    EXPECT_EQ(SystemDirectory(), prefix.string() + "/lib/lumbrelle");
    {
        ScopedWindowsDirectoryOverride over("/opt/q");
        EXPECT_EQ(WindowsDirectory(), "/opt/q");
        EXPECT_EQ(SystemDirectory(), "/opt/q/lib/lumbrelle");
    }
    EXPECT_EQ(WindowsDirectory(), prefix.string());
}

TEST(ModuleLoaderTest, LoadsBindsAndNamesAModule) {
    ModuleLoader& loader = CurrentModuleLoader();
    EXPECT_EQ(loader.Load("hhctrl.ocx"), nullptr);  // never a library-path search
    ModuleHandle module = loader.Load(LUMBRELLE_TEST_VIEWER_MODULE);
    ASSERT_NE(module, nullptr) << dlerror();
    void* entry = loader.Symbol(module, "HtmlHelpA");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(loader.Symbol(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(ModuleFileName(entry), std::string(LUMBRELLE_TEST_VIEWER_MODULE));
    loader.Free(module);

    static const int inProgram = 0;
    EXPECT_EQ(ModuleFileName(&inProgram), ProgramFilePath());
}

TEST(AnsiTextTest, LastCharacterIsFoundFromTheFront) {
    ScopedEnv all("LC_ALL", "C.UTF-8");
    EXPECT_EQ(LastCharacterStart(""), 0u);
    EXPECT_EQ(LastCharacterStart("ab/"), 2u);
    EXPECT_EQ(LastCharacterStart("a\xc3\xa9"), 1u);          // e acute: two bytes
    EXPECT_EQ(LastCharacterStart("a\xe2\x82\xac"), 1u);      // euro sign: three bytes
    EXPECT_EQ(LastCharacterStart("a\xff"), 1u);              // invalid byte counts as one
}

TEST(AnsiTextTest, ComparesInCollationOrderUpToTheFirstNul) {
    EXPECT_LT(CompareAnsiText("a", "b"), 0);
    EXPECT_GT(CompareAnsiText("b", "a"), 0);
    EXPECT_EQ(CompareAnsiText("same", "same"), 0);
    EXPECT_EQ(CompareAnsiText(std::string("ab\0x", 4), std::string("ab\0y", 4)), 0);
}

}  // namespace
}  // namespace lumbrelle::platform
