/*
 * Finds the help viewer module at run time, loads it through the platform module loader and binds
 * its exports to the module-level pointers. LocateHelpViewer reads the viewer's class
 * registration, expands a leading %SYSTEMROOT% and falls back to the system folder. LoadHelpViewer
 * loads that path only while nothing is loaded, and UnloadHelpViewer frees it and clears every
 * pointer.
 */
#include "help/hh.h"

#include <sys/stat.h>

#include <cctype>
#include <string_view>

#include "platform/folders.h"
#include "platform/module_loader.h"
#include "platform/registry.h"

namespace lumbrelle {

void* ViewerLibrary = nullptr;
HtmlHelpAFunc HtmlHelpA = nullptr;
HtmlHelpWFunc HtmlHelpW = nullptr;
HtmlHelpAFunc HtmlHelp = nullptr;

namespace {

constexpr std::string_view kSystemRootVariable = "%SYSTEMROOT%";

// The viewer is a file: a folder of that name is not.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string DropOneTrailingSlash(std::string path) {
    // Only one slash goes: "/usr/" becomes "/usr", but "//" becomes "/".
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

bool StartsWithSystemRoot(const std::string& path) {
    if (path.size() < kSystemRootVariable.size()) return false;
    for (size_t i = 0; i < kSystemRootVariable.size(); ++i) {
        // The variable is all upper case, so uppercasing each path letter makes the match
        // case-blind: "%SystemRoot%" matches.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
        if (c != kSystemRootVariable[i]) return false;
    }
    return true;
}

}  // namespace

std::string WindowsFolderPath() {
    return DropOneTrailingSlash(platform::WindowsDirectory());
}

std::string SystemFolderPath() {
    return DropOneTrailingSlash(platform::SystemDirectory());
}

std::string ExpandSystemRoot(const std::string& path) {
    if (!StartsWithSystemRoot(path)) return path;
    // The rest is kept as it stands: "%SYSTEMROOT%/x.ocx" becomes WindowsFolderPath() + "/x.ocx".
    return WindowsFolderPath() + path.substr(kSystemRootVariable.size());
}

std::string LocateHelpViewer() {
    std::string result;
    try {
        result = platform::ReadRegistryText(platform::RegistryRoot::ClassesRoot,
                                            kViewerRegistrationKey, "")
                     .value_or(std::string());
    } catch (const platform::RegistryError&) {
        // An unreadable registration counts as none: the fallback applies.
        result.clear();
    }
    result = ExpandSystemRoot(result);
    // A registered file that is missing counts as no registration, so the system-folder fallback
    // applies.
    if (!result.empty() && !FileExists(result)) result.clear();
    if (result.empty()) result = SystemFolderPath() + "/" + kViewerFileName;
    return result;
}

void LoadHelpViewer() {
    if (ViewerLibrary != nullptr) return;
    const std::string path = LocateHelpViewer();
    // The fallback path is not checked by LocateHelpViewer, so it is checked here.
    if (path.empty() || !FileExists(path)) return;
    platform::ModuleLoader& loader = platform::CurrentModuleLoader();
    void* library = loader.Load(path);
    if (library == nullptr) return;
    ViewerLibrary = library;
    HtmlHelpA = reinterpret_cast<HtmlHelpAFunc>(loader.Symbol(library, "HtmlHelpA"));
    HtmlHelpW = reinterpret_cast<HtmlHelpWFunc>(loader.Symbol(library, "HtmlHelpW"));
    // HtmlHelp is bound to the same 8-bit export as HtmlHelpA.
    HtmlHelp = reinterpret_cast<HtmlHelpAFunc>(loader.Symbol(library, "HtmlHelpA"));
}

void UnloadHelpViewer() {
    if (ViewerLibrary == nullptr) return;
    platform::CurrentModuleLoader().Free(ViewerLibrary);
    HtmlHelpA = nullptr;
    HtmlHelpW = nullptr;
    HtmlHelp = nullptr;
    ViewerLibrary = nullptr;
}

void StartHelpBinding() {
    if (LoadViewerAtStartup) LoadHelpViewer();
}

void StopHelpBinding() {
    UnloadHelpViewer();
}

}  // namespace lumbrelle
