/*
 * Tests the help binding that finds the viewer module, loads it and binds its help entry points,
 * and tests ExpandSystemRoot on its own. Each fixture points the Windows folder at a temporary
 * prefix and XDG_CONFIG_DIRS at a temporary directory where Register writes a class registration.
 * It also swaps the platform module loader for a counting one that still loads for real. The tests
 * pin the lookup order: a registered file that exists wins, with only a leading %SystemRoot%
 * expanded, in any case. Otherwise prefix/lib/lumbrelle/hhctrl.ocx is used. Loading happens at
 * most once, and unloading frees at most once.
 */
#include "help/hh.h"

#include <gtest/gtest.h>

#include "app/frame_test_util.h"
#include "platform/folders.h"
#include "platform/module_loader.h"

namespace lumbrelle {
namespace {

using lumbrelle::test::CopyFile;
using lumbrelle::test::ScopedEnv;
using lumbrelle::test::TempDir;
using lumbrelle::test::WriteFile;

// Counts what the binding asks of the platform's loader.
class CountingLoader final : public platform::ModuleLoader {
public:
    // Records the count and path first, then forwards to a fresh system loader, so the test sees
    // exactly which file the binding asked for while the module really loads.
    platform::ModuleHandle Load(const std::string& path) override {
        ++loads;
        lastPath = path;
        return platform::SystemModuleLoader().Load(path);
    }
    void* Symbol(platform::ModuleHandle module, const char* name) override {
        return platform::SystemModuleLoader().Symbol(module, name);
    }
    // Counting frees lets tests show that stopping frees the module once and that a later unload
    // frees nothing more.
    void Free(platform::ModuleHandle module) override {
        ++frees;
        platform::SystemModuleLoader().Free(module);
    }
    int loads = 0;
    int frees = 0;
    std::string lastPath;
};

// A private installation prefix (the Windows folder) and class registrations.
class HelpBindingTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so tmp exists before the directories below are made
    // from it; the scoped overrides are undone in reverse order when the fixture dies.
    TempDir tmp;
    std::string prefix = tmp.MakeDir("prefix");
    // The fallback location the binding uses when no registration points at an existing file.
    std::string systemFolder = tmp.MakeDir("prefix/lib/lumbrelle");
    std::string config = tmp.MakeDir("xdg");
    ScopedEnv dirs{"XDG_CONFIG_DIRS", config};
    platform::ScopedWindowsDirectoryOverride windows{prefix};
    CountingLoader loader;
    platform::ScopedModuleLoaderOverride useLoader{loader};

    // Runs before the members are destroyed, so the module is freed through the counting loader
    // while the overrides still apply, and no bound entry leaks into the next test.
    ~HelpBindingTest() override { UnloadHelpViewer(); }

    // Overwrites classes.conf on each call, so a second Register replaces the first rather than
    // adding to it.
    void Register(const std::string& path) {
        WriteFile(config + "/classes.conf",
                  "[CLSID]\n{adb880a6-d8ff-11cf-9377-00aa003b7a11}/InprocServer32/Default=" + path +
                      "\n");
    }
    // Copies a real module so that loading it succeeds, and returns its absolute path under the
    // prefix.
    std::string PlaceViewer(const std::string& relative) {
        const std::string path = prefix + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        CopyFile(LUMBRELLE_TEST_VIEWER_MODULE, path);
        return path;
    }
    // Assumes nothing was loaded earlier in the test, since it expects exactly one load; HtmlHelp
    // must be bound to the A entry.
    void ExpectLoadedFrom(const std::string& path) {
        EXPECT_EQ(LocateHelpViewer(), path);
        LoadHelpViewer();
        EXPECT_EQ(loader.loads, 1);
        EXPECT_EQ(loader.lastPath, path);
        EXPECT_NE(ViewerLibrary, nullptr);
        EXPECT_NE(HtmlHelpA, nullptr);
        EXPECT_NE(HtmlHelpW, nullptr);
        EXPECT_EQ(HtmlHelp, HtmlHelpA);
    }
};

TEST_F(HelpBindingTest, RegisteredFileIsLoaded) {
    const std::string viewer = PlaceViewer("elsewhere/hhctrl.ocx");
    Register(viewer);
    ExpectLoadedFrom(viewer);
}

// After the first load the viewer is unloaded, and the second registration is only located, not
// loaded, so the load count stays at one.
TEST_F(HelpBindingTest, SystemRootVariableInAnyCaseExpandsToTheWindowsFolder) {
    const std::string viewer = PlaceViewer("sys/hhctrl.ocx");
    Register("%SYSTEMROOT%/sys/hhctrl.ocx");
    ExpectLoadedFrom(viewer);
    UnloadHelpViewer();
    Register("%sYsTeMrOoT%/sys/hhctrl.ocx");
    EXPECT_EQ(LocateHelpViewer(), viewer);
}

TEST_F(HelpBindingTest, WithoutRegistrationTheSystemFolderFileIsLoaded) {
    ExpectLoadedFrom(PlaceViewer("lib/lumbrelle/hhctrl.ocx"));
}

TEST_F(HelpBindingTest, RegisteredFileThatIsMissingFallsBackToTheSystemFolder) {
    const std::string viewer = PlaceViewer("lib/lumbrelle/hhctrl.ocx");
    // Nothing is ever created under gone/, so the registered file is missing.
    Register(tmp / "gone/hhctrl.ocx");
    ExpectLoadedFrom(viewer);
}

// %WINDIR% stays literal, so the registered path names no file and the lookup falls back to the
// system folder, even though a viewer exists at prefix/sys.
TEST_F(HelpBindingTest, OtherVariablesAreTakenLiterally) {
    PlaceViewer("sys/hhctrl.ocx");
    Register("%WINDIR%/sys/hhctrl.ocx");
    EXPECT_EQ(LocateHelpViewer(), systemFolder + "/hhctrl.ocx");
}

TEST_F(HelpBindingTest, NothingAnywhereStaysUnloadedWithoutAMessage) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Locating still names the system folder file although it does not exist; starting then makes
    // no load call at all and prints nothing.
    EXPECT_EQ(LocateHelpViewer(), systemFolder + "/hhctrl.ocx");
    StartHelpBinding();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loader.loads, 0);
    EXPECT_EQ(ViewerLibrary, nullptr);
    EXPECT_EQ(HtmlHelp, nullptr);
    EXPECT_EQ(HtmlHelpA, nullptr);
    EXPECT_EQ(HtmlHelpW, nullptr);
    EXPECT_EQ(out + err, "");
    StopHelpBinding();
    EXPECT_EQ(loader.frees, 0);
}

TEST_F(HelpBindingTest, FileThatDoesNotLoadLeavesEverythingUnbound) {
    // Here the file exists, so it reaches the loader (one load), but the failed load leaves every
    // entry null.
    WriteFile(systemFolder + "/hhctrl.ocx", "not a module");
    LoadHelpViewer();
    EXPECT_EQ(loader.loads, 1);
    EXPECT_EQ(ViewerLibrary, nullptr);
    EXPECT_EQ(HtmlHelp, nullptr);
}

TEST_F(HelpBindingTest, LoadingTwiceLoadsOnceAndUnloadClearsTheEntries) {
    PlaceViewer("lib/lumbrelle/hhctrl.ocx");
    StartHelpBinding();
    void* first = ViewerLibrary;
    ASSERT_NE(first, nullptr);
    // A second load after StartHelpBinding must not call the loader again or change the handle.
    LoadHelpViewer();
    EXPECT_EQ(loader.loads, 1);
    EXPECT_EQ(ViewerLibrary, first);

    StopHelpBinding();
    EXPECT_EQ(loader.frees, 1);
    EXPECT_EQ(ViewerLibrary, nullptr);
    EXPECT_EQ(HtmlHelp, nullptr);
    EXPECT_EQ(HtmlHelpA, nullptr);
    EXPECT_EQ(HtmlHelpW, nullptr);
    // Unloading after a stop finds nothing bound and frees nothing more.
    UnloadHelpViewer();
    EXPECT_EQ(loader.frees, 1);
}

struct ExpandCase {
    const char* name;
    const char* path;
    const char* expanded;  // with the Windows folder "/w"
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExpandCase& c, std::ostream* os) {
    *os << c.name;
}

class ExpandSystemRootTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandSystemRootTest, ExpandsOnlyALeadingSystemRootVariable) {
    platform::ScopedWindowsDirectoryOverride windows("/w/");  // one trailing "/" is dropped
    // For example, "%SystemRoot%/lib/x.ocx" becomes "/w" + "/lib/x.ocx"; "%System%" is shorter
    // than the variable and stays as it is.
    EXPECT_EQ(ExpandSystemRoot(GetParam().path), GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExpandSystemRootTest,
    ::testing::Values(ExpandCase{"MixedCase", "%SystemRoot%/lib/x.ocx", "/w/lib/x.ocx"},
                      ExpandCase{"UpperCase", "%SYSTEMROOT%/x", "/w/x"},
                      ExpandCase{"VariableAlone", "%systemroot%", "/w"},
                      ExpandCase{"NoClosingPercent", "%SystemRoot/x", "%SystemRoot/x"},
                      ExpandCase{"NotAtTheStart", "/a/%SystemRoot%/x", "/a/%SystemRoot%/x"},
                      ExpandCase{"TooShort", "%System%", "%System%"}, ExpandCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumbrelle
