/*
 * Holds the start-up values that the entry sequence reads once: the installation path from the
 * settings, the help file path found beneath it and a copy of the alternate-row colour.
 * PrepareApplicationPaths sets them in order. The order matters because LocateHelpFile builds its
 * candidates from g_appPath alone. The other functions only read these module-level values or
 * overwrite them.
 */
#include "app/app_paths.h"

#include <sys/stat.h>

#include "app/langLibrary.h"
#include "platform/registry.h"

namespace lumbrelle {

namespace {

constexpr char kHelpFile[] = "/help/Lumbrelle.chm";
constexpr char kSecondPlace[] = "/../RuzuvovOziziR1";

std::string g_appPath;
std::string g_helpFilePath;
std::uint32_t g_alternateRowColor = 0;

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string ReadAppPath() {
    using platform::RegistryRoot;
    try {
        std::string path =
            platform::ReadRegistryText(RegistryRoot::CurrentUser, kAppPathKey, kAppPathValue)
                .value_or(std::string());
        if (path.empty()) {
            path =
                platform::ReadRegistryText(RegistryRoot::LocalMachine, kAppPathKey, kAppPathValue)
                    .value_or(std::string());
        }
        // Relative to the working directory, not to the program file.
        return path.empty() ? std::string("..") : path;
    } catch (const platform::RegistryError&) {
        // A settings failure gives the empty text rather than "..", so the help file is then
        // looked for at "/help/Lumbrelle.chm" and at the second place below "/..".
        return std::string();
    }
}

const std::string& AppPath() {
    return g_appPath;
}

void SetAppPath(std::string path) {
    g_appPath = std::move(path);
}

bool LocateHelpFile() {
    // Joined as they are: "..", doubled or missing separators stay in.
    for (const std::string& candidate :
         {g_appPath + kHelpFile, g_appPath + kSecondPlace + kHelpFile}) {
        // The first existing candidate wins. When none exists, g_helpFilePath keeps its earlier
        // value, so a failed second call does not clear a path that was found before.
        if (FileExists(candidate)) {
            g_helpFilePath = candidate;
            return true;
        }
    }
    return false;
}

const std::string& HelpFilePath() {
    return g_helpFilePath;
}

std::uint32_t AlternateRowColorCopy() {
    return g_alternateRowColor;
}

void CopyAlternateRowColor() {
    g_alternateRowColor = AlternateRowColor;
}

bool PrepareApplicationPaths() {
    SetAppPath(ReadAppPath());
    CopyAlternateRowColor();
    return LocateHelpFile();
}

void ResetApplicationPathsForTesting() {
    g_appPath.clear();
    g_helpFilePath.clear();
    g_alternateRowColor = 0;
}

}  // namespace lumbrelle
