// Runs a program that does only the module start-up and shutdown from a
// private installation tree, as a user would run the program.
#include "app/startup.h"

#include <gtest/gtest.h>

#include "app/frame_test_util.h"
#include "app/hh_funcs.h"
#include "help/hh.h"
#include "platform/command_line.h"

namespace lumbrelle {
namespace {

using lumbrelle::test::CopyFile;
using lumbrelle::test::ReadFile;
using lumbrelle::test::RunChild;
using lumbrelle::test::SplitCrLfLines;
using lumbrelle::test::TempDir;
using lumbrelle::test::WriteFile;

// Each test gets a fresh private tree with the probe copied in as root/bin/lumbrelle. Members are
// initialised in declaration order, so tmp must stay first: every path below is built from folders
// it makes.
class StartupTest : public ::testing::Test {
protected:
    TempDir tmp;
    // The root is resolved to its canonical path so that the paths built from it compare equal to
    // the paths the child writes into its report.
    std::string root = std::filesystem::canonical(tmp.MakeDir("root")).string();
    std::string bin = tmp.MakeDir("root/bin");
    std::string program = root + "/bin/lumbrelle";
    std::string log = root + "/bin/HHDebug.txt";
    // The child's temporary and XDG configuration folders point into the tree, and the locale is
    // fixed to C, so a run does not depend on the tester's own folders or language.
    std::vector<std::string> env = {"TMPDIR=" + tmp.MakeDir("tmp"),
                                    "XDG_CONFIG_DIRS=" + tmp.MakeDir("xdg"),
                                    "XDG_CONFIG_HOME=" + tmp.MakeDir("home"), "LC_ALL=C"};

    StartupTest() { CopyFile(LUMBRELLE_TEST_STARTUP_PROBE, program); }

    // With the module at root/lib/lumbrelle/hhctrl.ocx the probe reports the viewer loaded and
    // _hhInstalled as YES; without it both read no.
    void InstallViewer() {
        tmp.MakeDir("root/lib/lumbrelle");
        CopyFile(LUMBRELLE_TEST_VIEWER_MODULE, root + "/lib/lumbrelle/hhctrl.ocx");
    }

    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
    // void; callers then check the line count themselves.
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        EXPECT_TRUE(SplitCrLfLines(ReadFile(log), lines));
        return lines;
    }
};

TEST_F(StartupTest, DebugRunLoadsTheViewerFirstThenWritesTheReportAndUnloadsAtTheEnd) {
    InstallViewer();
    const std::vector<std::string> args = {program, "/debug"};
    const auto run = RunChild(program, args, bin, env);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The whole output is compared: StartModules loads the viewer, debug is on, the log sits
    // beside the program, and StopModules unloads the viewer again.
    EXPECT_EQ(run.output,
              "viewer loaded: yes\ndebug: on\nlog: " + log + "\nviewer after stop: unloaded\n");

    const std::vector<std::string> lines = LogLines();
    // The report is 27 CRLF lines between two rules of 79 '=' characters; only the lines checked
    // here are pinned, and the others are not checked.
    ASSERT_EQ(lines.size(), 27u);
    const std::string version = LUMBRELLE_TEST_VERSION;
    EXPECT_EQ(lines[0], std::string(79, '='));
    EXPECT_EQ(lines[1], "Log File:             \t" + log);
    EXPECT_EQ(lines[9], "EXE Path =          \t" + program);
    EXPECT_EQ(lines[10], "EXE Version =       \t" + version);
    EXPECT_EQ(lines[11], "Cmdline Param(s) =  \t/debug");
    EXPECT_EQ(lines[12], "Actual CmdLine =  \t" + platform::JoinCommandLine(args));
    EXPECT_EQ(lines[13], "_RunDir =           \t" + bin);
    EXPECT_EQ(lines[14], "_ModuleName =       \tlumbrelle");
    EXPECT_EQ(lines[16], "_ModulePath =        \t" + program);
    EXPECT_EQ(lines[17], "Module Version =       \t" + version);
    // The probes ran after the binding had found and loaded the viewer.
    EXPECT_EQ(lines[19], "_hhInstalled =      \tYES");
    EXPECT_EQ(lines[20], "_hhVerStr =         \t" + version);
    EXPECT_EQ(lines[23], "_ieInstalled =      \tNO");
    EXPECT_EQ(lines[26], std::string(79, '='));
}

// "/debugx" only starts like the switch, so debug stays off: a log left by an earlier run is
// removed, none is written, and no $_Temp_$.$$$ file is left in bin.
TEST_F(StartupTest, RunWithoutTheSwitchDeletesAnOldLogAndWritesNone) {
    WriteFile(log, "old\r\n");
    const auto run = RunChild(program, {program, "/debugx"}, bin, env);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("viewer loaded: no\ndebug: off\n"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(bin + "/$_Temp_$.$$$"));
}

// An empty debug.debug beside the program turns debug on with no arguments; no viewer is
// installed, so _hhInstalled is NO and the friendly version is empty.
TEST_F(StartupTest, MarkerFileBesideTheProgramSwitchesDebugOnWithoutAViewer) {
    WriteFile(bin + "/debug.debug", "");
    const auto run = RunChild(program, {program}, bin, env);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[11], "Cmdline Param(s) =  \t");
    EXPECT_EQ(lines[19], "_hhInstalled =      \tNO");
    EXPECT_EQ(lines[21], "_hhFriendlyVerStr = \t");
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> params;  // after the program
    bool marker;                      // debug.debug beside the program
    bool debugOn;
    // Compared with lines[11], the twelfth report line counting from one.
    const char* line12;  // the parameter list as the report shows it
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ArgumentsCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupArgumentsTest : public StartupTest,
                             public ::testing::WithParamInterface<ArgumentsCase> {};

// The program is started with a real argument vector, as a shell would pass
// it: the switch and the report must see exactly those arguments.
TEST_P(StartupArgumentsTest, SwitchAndReportSeeTheArgumentsAsGiven) {
    const ArgumentsCase& c = GetParam();
    if (c.marker) WriteFile(bin + "/debug.debug", "");
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.params.begin(), c.params.end());
    const auto run = RunChild(program, args, bin, env);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.debugOn ? "debug: on\n" : "debug: off\n"), std::string::npos)
        << run.output;
    if (!c.debugOn) {
        EXPECT_FALSE(std::filesystem::exists(log));
        return;
    }
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[11], std::string("Cmdline Param(s) =  \t") + c.line12);
    EXPECT_EQ(lines[12], "Actual CmdLine =  \t" + platform::JoinCommandLine(args));
}

// Worked rows: "a\"b c" is shown quoted with its quote escaped, while "two words" stays bare; a
// bar, an empty argument and a leading blank force quotes; a newline, a carriage return and a
// backslash are written as escapes so no argument can add report lines; "/debug\"" is not taken as
// the switch, while "-debug" and "/Debug" are.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StartupArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"QuoteAndBlankBeforeTheSwitch",
                      {"-x", "a\"b c", "-debug"},
                      false,
                      true,
                      R"(-x | "a\"b c" | -debug)"},
        ArgumentsCase{"QuoteAndBlankWithTheMarker",
                      {"-x", "a\"b c", "-debug"},
                      true,
                      true,
                      R"(-x | "a\"b c" | -debug)"},
        ArgumentsCase{"SwitchWithATrailingQuoteIsNotTheSwitch", {"/debug\""}, false, false, ""},
        ArgumentsCase{
            "BlanksInsideStayBare", {"two words", "/Debug"}, false, true, "two words | /Debug"},
        ArgumentsCase{"BarEmptyAndEdgeBlanksAreQuoted",
                      {"a | b", "", " x", "-debug"},
                      false,
                      true,
                      R"("a | b" | "" | " x" | -debug)"},
        ArgumentsCase{"LineBreakCannotSplitTheReport",
                      {"-debug", "two\nlines\r", "back\\"},
                      false,
                      true,
                      R"(-debug | "two\nlines\r" | "back\\")"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef LUMBRELLE_TEST_PROGRAM
// The program itself, driven as a user would: the help-file warning is
// accepted and the window closed once it shows.
TEST_F(StartupTest, BuiltProgramStartedWithDebugLeavesTheReport) {
    // The real program replaces the probe; this test is built only when LUMBRELLE_TEST_PROGRAM
    // names it.
    CopyFile(LUMBRELLE_TEST_PROGRAM, program);
    InstallViewer();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("LUMBRELLE_TEST_DRIVER=accept-boxes,close=action");
    env.push_back("XDG_RUNTIME_DIR=" + tmp.MakeDir("runtime"));
    const auto run = RunChild(program, {program, "/Debug"}, bin, env);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[1], "Log File:             \t" + log);
    EXPECT_EQ(lines[9], "EXE Path =          \t" + program);
    // Adjacent literals join here, so LUMBRELLE_TEST_VERSION must expand to a string literal.
    EXPECT_EQ(lines[10], "EXE Version =       \t" LUMBRELLE_TEST_VERSION);
    EXPECT_EQ(lines[11], "Cmdline Param(s) =  \t/Debug");
    EXPECT_EQ(lines[19], "_hhInstalled =      \tYES");
}
#endif

// Runs in the test process itself: stopping modules that were never started leaves the viewer
// handle and the log file null.
TEST(StartupInProcessTest, StopWithoutStartReleasesNothing) {
    StopModules();
    EXPECT_EQ(ViewerLibrary, nullptr);
    EXPECT_EQ(HhFuncs()._LogFile, nullptr);
}

}  // namespace
}  // namespace lumbrelle
