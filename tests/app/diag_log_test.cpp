/*
 * Tests the diagnostic report that ProbeEnvironment writes when the debug switch or a marker file
 * asks for one, and the helpers behind it: TDLogFile, EvaluateDebugSwitch and FormatLogLine. The
 * fixture fixes the clock, the locale, the temporary folder and the installation prefix, so each
 * line of the report can be compared byte for byte. Further tests check where the log goes when
 * the program folder cannot hold it, that links at a log path are never written through, and how
 * WriteLine shapes each line it writes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/frame_test_util.h"
#include "app/hh_funcs.h"
#include "common/local_clock.h"
#include "platform/command_line.h"
#include "platform/folders.h"
#include "platform/locale_info.h"
#include "platform/os_version.h"

namespace lumbrelle {
namespace {

using lumbrelle::test::CopyFile;
using lumbrelle::test::ReadFile;
using lumbrelle::test::ScopedEnv;
using lumbrelle::test::SplitCrLfLines;
using lumbrelle::test::TempDir;
using lumbrelle::test::WriteFile;

// A fixed moment, so the Date line and every time stamp WriteLine adds are known in advance;
// ScopedClockOverride below installs it.
const LocalDateTime kNow{2026, 3, 4, 5, 6, 7};

// The program lives in <tmp>/root/bin; the installation prefix is <tmp>/root;
// the user's temporary folder is <tmp>/tmp; nothing is registered.
class DiagnosticLogTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string root = tmp.MakeDir("root");
    std::string bin = tmp.MakeDir("root/bin");
    std::string temp = tmp.MakeDir("tmp");
    std::string program = bin + "/lumbrelle";
    std::string log = bin + "/HHDebug.txt";
    ScopedEnv tmpdir{"TMPDIR", temp};
    ScopedEnv config{"XDG_CONFIG_DIRS", tmp.MakeDir("xdg")};
    // A German locale gives the identifier 0x0407, shown in hex and decimal as 1031 in the report.
    ScopedEnv locale{"LC_ALL", "de_DE.UTF-8"};
    // The Windows directory is overridden with the prefix, so the viewer module is looked for in
    // <root>/lib/lumbrelle, which the version test relies on.
    platform::ScopedWindowsDirectoryOverride windows{root};
    FixedClock clock{kNow};
    ScopedClockOverride useClock{clock};

    // The destructor body runs before the members are destroyed, so FinalizeDiagnostics is called
    // while the temporary folder and the overrides still exist.
    ~DiagnosticLogTest() override { FinalizeDiagnostics(); }

    // Builds the argument list with the program as argument 0, keeps the joined command line for
    // comparison, and probes with the module path defaulting to the program itself.
    void Probe(const std::vector<std::string>& params, std::string modulePath = {}) {
        std::vector<std::string> args = {program};
        args.insert(args.end(), params.begin(), params.end());
        commandLine = platform::JoinCommandLine(args);
        ProbeEnvironment({program, modulePath.empty() ? program : modulePath, args});
    }

    std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> lines;
        EXPECT_TRUE(SplitCrLfLines(ReadFile(path), lines)) << "every line ends with CR LF";
        return lines;
    }

    // lstat does not follow links, so a symbolic link counts as present even when its target is
    // missing.
    static bool Exists(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    std::string commandLine;
};

// Built from platform::ReadOsVersion, so the expected line matches whatever machine runs the
// tests.
std::string OsLine() {
    const platform::OsVersionInfo os = platform::ReadOsVersion();
    return "Operating System:      \t" + os.systemName + " " + std::to_string(os.major) + "." +
           std::to_string(os.minor) + " (Build " + std::to_string(os.build) + ") " + os.servicePack;
}

TEST_F(DiagnosticLogTest, ReportHasItsTwentySevenLinesByteForByte) {
    // "two words" is a single parameter, and the switch is accepted in upper case.
    Probe({"two words", "/Debug"});
    ASSERT_TRUE(HhFuncs()._DebugOn);
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 27u);
    const std::string equals(79, '='), dashes(79, '-');
    const std::vector<std::string> expected = {
        equals,
        "Log File:             \t" + log,
        "Date:                 \t" + platform::FormatShortDate(kNow) + " " +
            platform::FormatLongTime(kNow),
        OsLine(),
        "SysLocale.DefaultLCID: \t0x0407 (1031)",
        "SysLocale.PriLangID:   \t0x0007 (7)",
        "SysLocale.SubLangID:   \t0x0001 (1)",
        "DecimalSeparator:      \t" + platform::DecimalSeparator(),
        dashes,
        "EXE Path =          \t" + program,
        "EXE Version =       \t",
        "Cmdline Param(s) =  \ttwo words | /Debug",
        "Actual CmdLine =  \t" + commandLine,
        "_RunDir =           \t" + bin,
        "_ModuleName =       \tlumbrelle",
        "_ModuleDir =        \t" + bin,
        "_ModulePath =        \t" + program,
        "Module Version =       \t",
        dashes,
        "_hhInstalled =      \tNO",
        "_hhVerStr =         \t",
        "_hhFriendlyVerStr = \t",
        dashes,
        "_ieInstalled =      \tNO",
        "_ieVerStr =         \t",
        "_ieFriendlyVerStr = \t",
        equals,
    };
    // No line may begin with '!', which WriteLine removes from any line it writes.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
        EXPECT_NE(lines[i].front(), '!') << "line " << i + 1;
    }
    // The parameter with a blank is quoted in the joined command line, while the parameter line
    // lists it unquoted between " | " separators.
    EXPECT_EQ(commandLine, program + " \"two words\" /Debug");
}

TEST_F(DiagnosticLogTest, ReportShowsTheVersionsOfProgramAndViewer) {
    // Copying files that carry a version fills the version lines; the viewer's version lies below
    // every named row, hence "< 1.0".
    CopyFile(LUMBRELLE_TEST_STARTUP_PROBE, program);
    tmp.MakeDir("root/lib/lumbrelle");
    CopyFile(LUMBRELLE_TEST_VIEWER_MODULE, root + "/lib/lumbrelle/hhctrl.ocx");
    Probe({"-debug"});
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 27u);
    const std::string version = LUMBRELLE_TEST_VERSION;
    EXPECT_EQ(lines[10], "EXE Version =       \t" + version);
    EXPECT_EQ(lines[17], "Module Version =       \t" + version);
    EXPECT_EQ(lines[19], "_hhInstalled =      \tYES");
    EXPECT_EQ(lines[20], "_hhVerStr =         \t" + version);
    EXPECT_EQ(lines[21], "_hhFriendlyVerStr = \t< 1.0");
}

TEST_F(DiagnosticLogTest, LongCommandLineIsCutInLine13ButParametersStayWhole) {
    const std::string longParam(300, 'p');
    // One 300-character parameter pushes the joined command line past 255 characters.
    Probe({"/debug", longParam});
    ASSERT_GT(commandLine.size(), 255u);
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[11], "Cmdline Param(s) =  \t/debug | " + longParam);
    // Only the command line is cut, to its first 255 characters; the parameter line keeps the
    // whole parameter.
    EXPECT_EQ(lines[12], "Actual CmdLine =  \t" + commandLine.substr(0, 255));
}

TEST_F(DiagnosticLogTest, NoParametersGiveAnEmptyLine12) {
    // With no switch given, the marker file debug.debug beside the program turns debugging on.
    WriteFile(bin + "/debug.debug", "");
    Probe({});
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[11], "Cmdline Param(s) =  \t");
}

TEST_F(DiagnosticLogTest, OldLogIsDeletedWithoutTheSwitchAndNoneIsWritten) {
    WriteFile(log, "old report\r\n");
    // None of these spellings is the switch, so debugging stays off.
    Probe({"debug", "--debug", "/debug:1"});
    EXPECT_FALSE(HhFuncs()._DebugOn);
    // The old log is removed even though no report is written, the folder check leaves no scratch
    // file, and the log folder stays the program folder because that folder is writable.
    EXPECT_FALSE(Exists(log));
    EXPECT_FALSE(Exists(bin + "/$_Temp_$.$$$"));
    EXPECT_EQ(HhFuncs()._LogDir, bin);
}

TEST_F(DiagnosticLogTest, ReadOnlyOldLogIsReplacedByTheNewReport) {
    WriteFile(log, "old report\r\n");
    // Removing a file needs write access to its folder, not to the file itself, so the read-only
    // log can still be replaced.
    ASSERT_EQ(::chmod(log.c_str(), 0444), 0);
    Probe({"/DEBUG"});
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(ReadFile(log).find("old report"), std::string::npos);
}

TEST_F(DiagnosticLogTest, UnwritableProgramFolderPutsTheLogInTheTempFolder) {
    // The scratch file cannot be created, even by a privileged user.
    std::filesystem::create_directory(bin + "/$_Temp_$.$$$");
    // A privileged user ignores mode bits, so for that user only the folder at the scratch name
    // blocks the check; the mode is changed only for other users.
    if (::geteuid() != 0) ::chmod(bin.c_str(), 0555);
    // The mode is restored straight after this call, before any assertion can end the test, so the
    // temporary folder can still be removed.
    Probe({"/debug"});
    ::chmod(bin.c_str(), 0755);
    EXPECT_EQ(HhFuncs()._LogDir, temp);
    EXPECT_FALSE(Exists(log));
    const std::vector<std::string> lines = Lines(temp + "/HHDebug.txt");
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[1], "Log File:             \t" + temp + "/HHDebug.txt");
}

TEST_F(DiagnosticLogTest, MissingProgramFolderPutsTheLogInTheTempFolder) {
    // The module path lies in a folder that does not exist: the module folder is still taken from
    // that path, and the log goes to the temporary folder.
    Probe({"/debug"}, tmp / "gone/bin/lumbrelle");
    EXPECT_EQ(HhFuncs()._ModuleDir, tmp / "gone/bin");
    EXPECT_EQ(Lines(temp + "/HHDebug.txt").size(), 27u);
}

TEST_F(DiagnosticLogTest, LinkPlantedAtTheLogPathIsNotFollowed) {
    const std::string victim = tmp / "victim";
    WriteFile(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
    Probe({"/debug"});
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // the link itself was removed
    EXPECT_EQ(Lines(log).size(), 27u);
}

TEST_F(DiagnosticLogTest, AppendingLogNeverWritesThroughALink) {
    const std::string victim = tmp / "victim";
    WriteFile(victim, "precious");
    const std::string dangling = tmp / "appears";
    const std::string viaLink = bin + "/link.txt";
    const std::string viaDangling = bin + "/dangling.txt";
    const std::string viaHardLink = bin + "/hard.txt";
    ASSERT_EQ(::symlink(victim.c_str(), viaLink.c_str()), 0);
    ASSERT_EQ(::symlink(dangling.c_str(), viaDangling.c_str()), 0);
    ASSERT_EQ(::link(victim.c_str(), viaHardLink.c_str()), 0);
    // Each path is opened for appending: a link to an existing file, a link to a missing file, and
    // a hard link sharing the file's contents.
    for (const std::string& path : {viaLink, viaDangling, viaHardLink}) {
        TDLogFile file(path, true, false, true, /*Append=*/true);
        file.WriteLine("!written");
    }
    // No write reaches the linked file, and the dangling link does not create its target.
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(Exists(dangling));
}

TEST_F(DiagnosticLogTest, LogInAFolderThatDoesNotExistGoesToTheTempFolder) {
    TDLogFile file(tmp / "nowhere/my.log", false, false, false, false);
    // The missing folder is replaced by the temporary folder, and the file name is kept.
    EXPECT_EQ(file.LogPath(), temp + "/my.log");
}

TEST_F(DiagnosticLogTest, WriteLineAppliesTheSeparatorAndPrefixRules) {
    const std::string path = bin + "/lines.txt";
    TDLogFile stamped(path, false, true, true, false);
    EXPECT_FALSE(Exists(path));  // inactive: no report
    const std::string time = platform::FormatLongTime(kNow);
    // A lone "-" or "=" becomes a 79-character rule.
    stamped.WriteLine("-");
    stamped.WriteLine("=");
    // A leading '!', '-' or '=' is removed and the line gets no time stamp, so "--" loses only its
    // first character.
    stamped.WriteLine("!no prefix");
    stamped.WriteLine("-dash gone");
    stamped.WriteLine("=equals gone");
    stamped.WriteLine("--");
    // Any other line gets the time and three spaces, even when it is empty.
    stamped.WriteLine("plain");
    stamped.WriteLine("");
    // Placeholders are filled in order: %s takes "disk", %d takes 42 and %% becomes %. The second
    // %s has no argument left, so it stays as written.
    stamped.WriteLine("%s has %d%% of %s", {std::string("disk"), 42LL});
    // Without arguments the text is written unchanged, %d included.
    stamped.WriteLine("100%d untouched");
    // This appending file adds "no time" after the earlier lines, without a time stamp.
    TDLogFile plain(path, false, false, false, /*Append=*/true);
    plain.WriteLine("no time");
    const std::vector<std::string> expected = {std::string(79, '-'),
                                               std::string(79, '='),
                                               "no prefix",
                                               "dash gone",
                                               "equals gone",
                                               "-",
                                               time + "   plain",
                                               time + "   ",
                                               time + "   disk has 42% of %s",
                                               time + "   100%d untouched",
                                               "no time"};
    EXPECT_EQ(Lines(path), expected);
}

// One case of the switch table: the test name, the parameters after the program name, and whether
// the switch should be found.
struct SwitchCase {
    const char* name;
    std::vector<std::string> params;
    bool on;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class DebugSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DebugSwitchTest, OnlyTheWholeSwitchInAnyAsciiCaseCounts) {
    TempDir tmp;
    // The fresh folder holds no marker file, so only the parameters decide.
    EXPECT_EQ(EvaluateDebugSwitch(tmp.path(), GetParam().params), GetParam().on);
}

// Accepted: "/" or "-" followed by the whole word in any ASCII case, at any position. Rejected:
// the bare word, a double dash, anything after the word, and non-ASCII bytes in place of a letter.
INSTANTIATE_TEST_SUITE_P(Parameters, DebugSwitchTest,
                         ::testing::Values(SwitchCase{"Slash", {"/debug"}, true},
                                           SwitchCase{"Dash", {"-debug"}, true},
                                           SwitchCase{"MixedCase", {"/DeBuG"}, true},
                                           SwitchCase{"UpperDash", {"-DEBUG"}, true},
                                           SwitchCase{"AfterOthers", {"x", "y", "/debug"}, true},
                                           SwitchCase{"None", {}, false},
                                           SwitchCase{"Bare", {"debug"}, false},
                                           SwitchCase{"DoubleDash", {"--debug"}, false},
                                           SwitchCase{"WithValue", {"/debug:1"}, false},
                                           SwitchCase{"WithBlank", {"/debug x"}, false},
                                           SwitchCase{"NonAsciiLookalike",
                                                      {"/d\xc3\xa9"
                                                       "bug"},
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DebugSwitchMarkerTest, MarkerFileBesideTheProgramTurnsItOn) {
    TempDir tmp;
    EXPECT_FALSE(EvaluateDebugSwitch(tmp.path(), {}));
    WriteFile(tmp / "debug.debug", "");
    // An empty marker file is enough; its contents are not read.
    EXPECT_TRUE(EvaluateDebugSwitch(tmp.path(), {}));
}

TEST(LogLineFormatTest, FillsPlaceholdersInOrder) {
    EXPECT_EQ(FormatLogLine("%s=%d", {std::string("a"), 7LL}), "a=7");
    // A placeholder with no argument left stays as written.
    EXPECT_EQ(FormatLogLine("%s and %s", {std::string("only")}), "only and %s");
    EXPECT_EQ(FormatLogLine("50%%", {std::string("x")}), "50%");
    // An unknown letter after % and a % at the very end are both left unchanged.
    EXPECT_EQ(FormatLogLine("%x%", {std::string("x")}), "%x%");
    EXPECT_EQ(FormatLogLine("%d", {-3LL}), "-3");
}

}  // namespace
}  // namespace lumbrelle
