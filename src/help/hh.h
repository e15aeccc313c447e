#pragma once

#include <cstdint>
#include <string>

// Binding to the help viewer module "hhctrl.ocx": found at run time, loaded,
// and its two entry points bound, so the program also starts without it.

namespace lumbrelle {

// The viewer's entry points: owner window, help file, command, command data;
// the result is the viewer window's handle (null when none).
using HtmlHelpAFunc = void* (*)(void* owner, const char* file, std::uint32_t command,
                                std::uintptr_t data);
using HtmlHelpWFunc = void* (*)(void* owner, const char16_t* file, std::uint32_t command,
                                std::uintptr_t data);

// The one command the program sends: show the file's default topic.
inline constexpr std::uint32_t HH_DISPLAY_TOPIC = 0;

// Registration of the viewer in the class settings (key levels joined by "/";
// the unnamed default value is read as "Default").
inline constexpr char kViewerRegistrationKey[] =
    "CLSID/{adb880a6-d8ff-11cf-9377-00aa003b7a11}/InprocServer32";
inline constexpr char kViewerFileName[] = "hhctrl.ocx";

// Module state. Null while the viewer is not loaded; set and cleared only by
// LoadHelpViewer() and UnloadHelpViewer(). HtmlHelp is the entry the program
// calls and is bound to the 8-bit export. Callers must check for null.
extern void* ViewerLibrary;
extern HtmlHelpAFunc HtmlHelpA;
extern HtmlHelpWFunc HtmlHelpW;
extern HtmlHelpAFunc HtmlHelp;

// Whether the module start-up loads the viewer; never changed at run time.
inline constexpr bool LoadViewerAtStartup = true;

// The Windows folder of the platform (the installation prefix, the parent of
// the program's folder) and the system folder (<prefix>/lib/lumbrelle), each
// without one trailing "/".
std::string WindowsFolderPath();
std::string SystemFolderPath();

// Replaces a leading "%SystemRoot%" (any letter case) with WindowsFolderPath();
// any other text is returned unchanged.
std::string ExpandSystemRoot(const std::string& path);

// The registered viewer file (after ExpandSystemRoot) when it exists, else
// SystemFolderPath() + "/hhctrl.ocx", which is not tested for existence.
std::string LocateHelpViewer();

// Loads the viewer and binds its exports, unless it is already loaded. A
// missing file or a failed load leaves everything unbound, silently.
void LoadHelpViewer();

// Frees the viewer and clears the entry points; nothing when not loaded.
void UnloadHelpViewer();

// Module start-up (loads the viewer when LoadViewerAtStartup) and shutdown.
void StartHelpBinding();
void StopHelpBinding();

}  // namespace lumbrelle
