/*
 * Checks ReadRegistryText, which answers registry-style lookups from INI-like files under XDG
 * configuration folders. The fixture points XDG_CONFIG_HOME at a fresh user folder and
 * XDG_CONFIG_DIRS at two system folders. The current-user root reads the user folder, and the
 * machine root reads the first system folder that holds the file. The key path selects both the
 * file and its section, and the classes root reads classes.conf. Missing files, sections or values
 * give an empty optional, while a value that is not one text, or a file that cannot be read,
 * throws RegistryError.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "app/frame_test_util.h"

namespace lumbrelle::platform {
namespace {

using lumbrelle::test::ScopedEnv;
using lumbrelle::test::TempDir;
using lumbrelle::test::WriteFile;

// Each test gets its own user and system configuration folders.
class RegistryTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so tmp comes first: the folders are made inside it,
    // and both ScopedEnv objects need those paths. Teardown runs in reverse, restoring the
    // environment before the folders go.
    TempDir tmp;
    std::string user = tmp.MakeDir("user");
    std::string sys1 = tmp.MakeDir("sys1");
    std::string sys2 = tmp.MakeDir("sys2");
    ScopedEnv home{"XDG_CONFIG_HOME", user};
    ScopedEnv dirs{"XDG_CONFIG_DIRS", sys1 + ":" + sys2};

    // Creates the subfolders in relative before writing, since the conf file sits one folder below
    // the config folder.
    void Write(const std::string& dir, const std::string& relative, const std::string& text) {
        std::filesystem::create_directories(
            std::filesystem::path(dir + "/" + relative).parent_path());
        WriteFile(dir + "/" + relative, text);
    }
};

TEST_F(RegistryTest, UserValueIsReadFromTheUserConfigFolder) {
    Write(user, "quorvex/Lumbrelle.conf", "[Settings]\nAppPath=/opt/lumbrelle\n");
    EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, "Software/quorvex/Lumbrelle/Settings",
                               "AppPath"),
              "/opt/lumbrelle");
    EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, "Software/quorvex/Lumbrelle/Settings",
                               "AppPath"),
              std::nullopt);
}

// At first only the second folder has the file; once the first one has it too, its value wins.
TEST_F(RegistryTest, SystemValueComesFromTheFirstConfigFolderThatHasTheFile) {
    Write(sys2, "quorvex/Lumbrelle.conf", "[Settings]\nAppPath=/from/second\n");
    EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, "Software/quorvex/Lumbrelle/Settings",
                               "AppPath"),
              "/from/second");
    Write(sys1, "quorvex/Lumbrelle.conf", "[Settings]\nAppPath=/from/first\n");
    EXPECT_EQ(ReadRegistryText(RegistryRoot::LocalMachine, "Software/quorvex/Lumbrelle/Settings",
                               "AppPath"),
              "/from/first");
}

// The value sits in the wrong section in one place and has lower-case a in the other, so neither
// matches. A key path too short to name a section gives nothing too.
TEST_F(RegistryTest, MissingFileKeyOrValueIsAbsentAndNamesAreCaseSensitive) {
    const char* key = "Software/quorvex/Lumbrelle/Settings";
    EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, key, "AppPath"), std::nullopt);
    Write(user, "quorvex/Lumbrelle.conf", "[Other]\nAppPath=/x\n[Settings]\nappPath=/y\n");
    EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, key, "AppPath"), std::nullopt);
    EXPECT_EQ(ReadRegistryText(RegistryRoot::CurrentUser, "Software/quorvex", "AppPath"),
              std::nullopt);
}

// The comma makes the value more than a single text, which throws rather than reading as absent.
TEST_F(RegistryTest, ValueThatIsNotASingleTextIsAnError) {
    Write(user, "quorvex/Lumbrelle.conf", "[Settings]\nAppPath=/a, /b\n");
    EXPECT_THROW(ReadRegistryText(RegistryRoot::CurrentUser, "Software/quorvex/Lumbrelle/Settings",
                                  "AppPath"),
                 RegistryError);
}

// A folder stands where the file should be, so the store exists but cannot be read, unlike a
// missing file.
TEST_F(RegistryTest, UnreadableStoreIsAnError) {
    std::filesystem::create_directories(user + "/quorvex/Lumbrelle.conf");
    EXPECT_THROW(ReadRegistryText(RegistryRoot::CurrentUser, "Software/quorvex/Lumbrelle/Settings",
                                  "AppPath"),
                 RegistryError);
}

// The default value is asked for with an empty value name and is stored under Default. The part of
// the key after CLSID, braces included, is the entry's name.
TEST_F(RegistryTest, ClassKeyDefaultValueIsReadFromAHandWrittenClassesFile) {
    // As an installer writes it: braces and percent signs as they are.
    Write(sys1, "classes.conf",
          "[CLSID]\n{adb880a6-d8ff-11cf-9377-00aa003b7a11}/InprocServer32/Default="
          "%SystemRoot%/lib/lumbrelle/hhctrl.ocx\n");
    EXPECT_EQ(ReadRegistryText(RegistryRoot::ClassesRoot,
                               "CLSID/{adb880a6-d8ff-11cf-9377-00aa003b7a11}/InprocServer32", ""),
              "%SystemRoot%/lib/lumbrelle/hhctrl.ocx");
}

}  // namespace
}  // namespace lumbrelle::platform
