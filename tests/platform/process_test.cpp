// Command line, OS version, locale, folders, module loading and 8-bit text.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "app/frame_test_util.h"
#include "platform/ansi_text.h"
#include "platform/command_line.h"
#include "platform/folders.h"
#include "platform/locale_info.h"
#include "platform/module_loader.h"
#include "platform/os_version.h"

namespace lumbrelle::platform {
namespace {

using lumbrelle::test::ScopedEnv;
using lumbrelle::test::TempDir;

// One quoting case: the argument, the characters that separate arguments on the line being built,
// and the text expected back.
struct QuoteCase {
    const char* name;
    const char* arg;
    const char* separators;
    const char* shown;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.name;
}

class QuoteArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, QuotesOnlyWhatWouldBeAmbiguous) {
    EXPECT_EQ(QuoteArgument(GetParam().arg, GetParam().separators), GetParam().shown);
}

// Reading the cases: a blank or bar is quoted only when it is a separator, while an empty argument
// and a trailing blank are quoted anyway. Inside quotes, quote, backslash, CR, LF and tab get
// C-style escapes, and other control bytes become uppercase \xNN. Bytes above 0x7F pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Arguments, QuoteArgumentTest,
    ::testing::Values(QuoteCase{"PlainStaysBare", "/debug", " ", "/debug"},
                      QuoteCase{"EightBitTextStaysBare", "gr\xc3\xbc\xc3\x9f", " ",
                                "gr\xc3\xbc\xc3\x9f"},
                      QuoteCase{"SeparatorIsQuoted", "two words", " ", R"("two words")"},
                      QuoteCase{"OtherSeparatorsAreNot", "two words", "|", "two words"},
                      QuoteCase{"BarWhenItSeparates", "a|b", "|", R"("a|b")"},
                      QuoteCase{"EmptyIsQuoted", "", "|", R"("")"},
                      QuoteCase{"BlankAtAnEnd", "x ", "|", R"("x ")"},
                      QuoteCase{"QuoteIsEscaped", "a\"b", "|", R"("a\"b")"},
                      QuoteCase{"BackslashIsEscaped", "C:\\x", "|", R"("C:\\x")"},
                      QuoteCase{"LineBreaksAndTabs", "a\r\n\tb", "|", R"("a\r\n\tb")"},
                      QuoteCase{"OtherControlsInHex", "\x1b[0m\x7f", "|", R"("\x1B[0m\x7F")"}),
    [](const auto& info) { return std::string(info.param.name); });

// No separators are passed here, yet "two words" is quoted, so the blank is the separator by
// default. The empty argument keeps its place as a pair of quotes, and the last argument needs
// both quoting and an escaped quote.
TEST(CommandLineTest, JoinQuotesEachArgumentOnItsOwn) {
    const std::vector<std::string> args = {"/p/prog", "/debug", "two words", "", "a\"b c"};
    EXPECT_EQ(JoinCommandLine(args), R"(/p/prog /debug "two words" "" "a\"b c")");
}

// args[0] is the running binary's path, so this ties the test to the executable being named
// platform_tests.
TEST(CommandLineTest, ProcessArgumentsAreTheArgumentVector) {
    const std::vector<std::string> args = ProcessArguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("platform_tests"), std::string::npos) << args[0];
}

struct ReleaseCase {
    const char* name;
    const char* release;
    int major, minor, build;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

// Each output starts at -1, so every case proves that ParseRelease writes all three, with 0 for
// any number it does not find.
TEST_P(ParseReleaseTest, TakesTheLeadingNumbers) {
    int major = -1, minor = -1, build = -1;
    ParseRelease(GetParam().release, major, minor, build);
    EXPECT_EQ(major, GetParam().major);
    EXPECT_EQ(minor, GetParam().minor);
    EXPECT_EQ(build, GetParam().build);
}

// Parsing stops at the first character that ends a number. For example, 6.1.0-18-amd64 gives 6, 1,
// 0, ignoring the 18, and 4.19-rc1 gives 4, 19 with build 0.
INSTANTIATE_TEST_SUITE_P(Releases, ParseReleaseTest,
                         ::testing::Values(ReleaseCase{"Debian", "6.1.0-18-amd64", 6, 1, 0},
                                           ReleaseCase{"ThreeNumbers", "5.15.133", 5, 15, 133},
                                           ReleaseCase{"TwoNumbers", "4.19-rc1", 4, 19, 0},
                                           ReleaseCase{"NoNumbers", "custom", 0, 0, 0},
                                           ReleaseCase{"Empty", "", 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected values come from uname directly: sysname is the system name, release is parsed the
// same way as above, and servicePack holds the version string.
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

// Only language and territory matter; the codeset and the @euro modifier are ignored. C, POSIX,
// C.UTF-8, an unknown language and the empty name all give 0x007F.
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

// ScopedEnv unsets all three and restores them at scope end. Each variable set afterwards
// overrides those set before it, which shows the precedence LC_ALL over LC_MESSAGES over LANG.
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

// In the C locale the fields give 01/02/26, so the short date is month, day, then a two-digit
// year. The long time is 24-hour with seconds.
TEST(LocaleTest, DateTimeAndDecimalSeparatorOfTheCLocale) {
    ScopedEnv all("LC_ALL", "C");
    const LocalDateTime t{2026, 1, 2, 3, 4, 5};
    EXPECT_EQ(FormatShortDate(t), "01/02/26");
    EXPECT_EQ(FormatLongTime(t), "03:04:05");
    EXPECT_EQ(DecimalSeparator(), ".");
}

// TMPDIR is used only when it names an existing folder. A missing folder and an unset variable
// both fall back to /tmp/, and in each case the result ends in a slash.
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

// The prefix is the folder above the one holding the canonical executable path. The override
// replaces the prefix only while it is in scope, and the system folder follows whichever prefix is
// current.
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

// ModuleFileName maps an address inside a loaded module back to that module's file. Here that is
// done both for an exported function and for data in the program itself.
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

    // A static object's address lies in the program's own image, so its module file is the
    // program's path.
    static const int inProgram = 0;
    EXPECT_EQ(ModuleFileName(&inProgram), ProgramFilePath());
}

// The result is the byte offset where the last character starts, and it depends on the locale's
// encoding, hence LC_ALL.
TEST(AnsiTextTest, LastCharacterIsFoundFromTheFront) {
    ScopedEnv all("LC_ALL", "C.UTF-8");
    EXPECT_EQ(LastCharacterStart(""), 0u);
    EXPECT_EQ(LastCharacterStart("ab/"), 2u);
    EXPECT_EQ(LastCharacterStart("a\xc3\xa9"), 1u);      // e acute: two bytes
    EXPECT_EQ(LastCharacterStart("a\xe2\x82\xac"), 1u);  // euro sign: three bytes
    EXPECT_EQ(LastCharacterStart("a\xff"), 1u);          // invalid byte counts as one
}

// Bytes after the first NUL never take part, so the two four-byte strings compare equal even
// though their last bytes differ.
TEST(AnsiTextTest, ComparesInCollationOrderUpToTheFirstNul) {
    EXPECT_LT(CompareAnsiText("a", "b"), 0);
    EXPECT_GT(CompareAnsiText("b", "a"), 0);
    EXPECT_EQ(CompareAnsiText("same", "same"), 0);
    EXPECT_EQ(CompareAnsiText(std::string("ab\0x", 4), std::string("ab\0y", 4)), 0);
}

}  // namespace
}  // namespace lumbrelle::platform
