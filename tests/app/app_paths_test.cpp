/*
 * Tests how ReadAppPath picks the application path from the user's and the system's
 * Lumbrelle.conf, where the help file is looked for below that path, and what
 * PrepareApplicationPaths leaves behind. Both config folders are redirected into a temporary
 * folder through the XDG variables. Each fixture resets the shared path state when it is
 * destroyed, so no value found by one test reaches the next.
 */
#include "app/app_paths.h"

#include <gtest/gtest.h>

#include "app/frame_test_util.h"
#include "app/langLibrary.h"

namespace lumbrelle {
namespace {

using lumbrelle::test::ScopedEnv;
using lumbrelle::test::TempDir;
using lumbrelle::test::WriteFile;

// XDG_CONFIG_HOME points at <tmp>/user and XDG_CONFIG_DIRS at <tmp>/system, so the files under
// user/quorvex and system/quorvex are the only configuration the reader can see.
class AppPathTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string user = tmp.MakeDir("user/quorvex");
    std::string system = tmp.MakeDir("system/quorvex");
    ScopedEnv home{"XDG_CONFIG_HOME", tmp / "user"};
    ScopedEnv dirs{"XDG_CONFIG_DIRS", tmp / "system"};

    // The read and located paths are process-wide state; resetting them makes each test start from
    // nothing.
    ~AppPathTest() override { ResetApplicationPathsForTesting(); }

    // Replaces the whole file with a [Settings] group holding the one line, so a second call drops
    // the first value.
    static void Set(const std::string& folder, const std::string& line) {
        WriteFile(folder + "/Lumbrelle.conf", "[Settings]\n" + line + "\n");
    }
};

TEST_F(AppPathTest, UserValueWinsAndTheSystemValueIsNotRead) {
    Set(user, "AppPath=/from/user");
    // Reading this value would be an error: so it is not read.
    Set(system, "AppPath=/a, /b");
    EXPECT_EQ(ReadAppPath(), "/from/user");
}

TEST_F(AppPathTest, SystemValueIsReadWhenTheUserHasNone) {
    Set(system, "AppPath=/from/system");
    EXPECT_EQ(ReadAppPath(), "/from/system");
    Set(user, "AppPath=");  // an empty value counts as none
    EXPECT_EQ(ReadAppPath(), "/from/system");
    Set(user, "Other=1");
    EXPECT_EQ(ReadAppPath(), "/from/system");
}

TEST_F(AppPathTest, NeitherGivesDotDot) {
    EXPECT_EQ(ReadAppPath(), "..");
}

// An erroneous user value gives the empty text, and the valid system value is not used in its
// place.
TEST_F(AppPathTest, ReadErrorGivesTheEmptyText) {
    Set(user, "AppPath=/a, /b");
    Set(system, "AppPath=/from/system");
    EXPECT_EQ(ReadAppPath(), "");
}

TEST_F(AppPathTest, TrailingSeparatorOfTheValueIsKept) {
    Set(user, "AppPath=/opt/q/");
    EXPECT_EQ(ReadAppPath(), "/opt/q/");
}

class HelpFileTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string app = tmp.MakeDir("app");
    ~HelpFileTest() override { ResetApplicationPathsForTesting(); }
};

TEST_F(HelpFileTest, FirstCandidateIsBelowTheApplicationPath) {
    tmp.MakeDir("app/help");
    WriteFile(app + "/help/Lumbrelle.chm", "chm");
    tmp.MakeDir("RuzuvovOziziR1/help");
    WriteFile(tmp / "RuzuvovOziziR1/help/Lumbrelle.chm", "chm");
    SetAppPath(app);
    EXPECT_TRUE(LocateHelpFile());
    EXPECT_EQ(HelpFilePath(), app + "/help/Lumbrelle.chm");
}

TEST_F(HelpFileTest, SecondCandidateKeepsItsDotDot) {
    tmp.MakeDir("RuzuvovOziziR1/help");
    WriteFile(tmp / "RuzuvovOziziR1/help/Lumbrelle.chm", "chm");
    SetAppPath(app);
    EXPECT_TRUE(LocateHelpFile());
    // The second candidate is joined to the application path as written, with its ".." not
    // collapsed.
    EXPECT_EQ(HelpFilePath(), app + "/../RuzuvovOziziR1/help/Lumbrelle.chm");
}

TEST_F(HelpFileTest, NoCandidateLeavesThePathEmpty) {
    tmp.MakeDir("app/help/Lumbrelle.chm");  // a folder is not a help file
    SetAppPath(app);
    EXPECT_FALSE(LocateHelpFile());
    EXPECT_EQ(HelpFilePath(), "");
}

TEST_F(HelpFileTest, PrepareReadsThePathCopiesTheColourAndLooksForHelp) {
    ScopedEnv home("XDG_CONFIG_HOME", tmp / "user");
    ScopedEnv dirs("XDG_CONFIG_DIRS", tmp / "system");
    tmp.MakeDir("user/quorvex");
    WriteFile(tmp / "user/quorvex/Lumbrelle.conf", "[Settings]\nAppPath=" + app + "\n");
    // The colour copy is zero until PrepareApplicationPaths runs; this first call returns false
    // because no help file exists yet, yet it still sets the path and the colour.
    EXPECT_EQ(AlternateRowColorCopy(), 0u);
    EXPECT_FALSE(PrepareApplicationPaths());
    EXPECT_EQ(AppPath(), app);
    // From the high byte down, 0x00FFB7B7 holds FF, B7, B7: blue 255 and green and red 183, the
    // components the catalogue test asserts.
    EXPECT_EQ(AlternateRowColorCopy(), 0x00FFB7B7u);

    tmp.MakeDir("app/help");
    WriteFile(app + "/help/Lumbrelle.chm", "chm");
    EXPECT_TRUE(PrepareApplicationPaths());
    EXPECT_EQ(HelpFilePath(), app + "/help/Lumbrelle.chm");
}

TEST(CatalogueTest, EntriesHaveTheirFixedValues) {
    EXPECT_STREQ(MsgHelpFileNotFound, "ERR00003 : Help file not found.");
    // The message is an array, so sizeof counts its terminating NUL: 32 bytes less one gives the
    // 31 characters.
    EXPECT_EQ(sizeof MsgHelpFileNotFound - 1, 31u);
    static_assert(ColorRed(AlternateRowColor) == 183);
    static_assert(ColorGreen(AlternateRowColor) == 183);
    static_assert(ColorBlue(AlternateRowColor) == 255);
}

}  // namespace
}  // namespace lumbrelle
