#pragma once

#include <cstdint>
#include <string>

// The application-wide values of the entry sequence: the installation path
// read from the settings, the help file found below it and the copied
// alternate-row colour. All are set once at start-up and read afterwards.

namespace lumbrelle {

// Settings location of the installation path ("/" separates key levels).
inline constexpr char kAppPathKey[] = "Software/quorvex/Lumbrelle/Settings";
inline constexpr char kAppPathValue[] = "AppPath";

// Reads AppPath from the user settings, else from the system settings.
// ".." when neither has a value; empty when the settings cannot be read (an
// unreadable file, a value that is not a single text).
std::string ReadAppPath();

// The application path as set by the entry sequence ("" before that).
const std::string& AppPath();
void SetAppPath(std::string path);

// Looks for <AppPath>/help/Lumbrelle.chm, then
// <AppPath>/../RuzuvovOziziR1/help/Lumbrelle.chm, joined as they are. Sets
// HelpFilePath() to the first that exists and returns true; false otherwise
// (HelpFilePath() is then left as it was: empty at start-up).
bool LocateHelpFile();

// Full path of the help file found at start-up; empty when none was found.
const std::string& HelpFilePath();

// The history list's alternate-row colour, 0x00BBGGRR. Zero (black) until
// CopyAlternateRowColor() has copied the catalogue's AlternateRowColor.
std::uint32_t AlternateRowColorCopy();
void CopyAlternateRowColor();

// Steps 2 to 4 of the entry sequence without the window: AppPath :=
// ReadAppPath(), copy the row colour, then LocateHelpFile(). Returns false
// when no help file was found: the caller shows MsgHelpFileNotFound.
bool PrepareApplicationPaths();

// Forgets AppPath, HelpFilePath and the colour copy. For tests.
void ResetApplicationPathsForTesting();

}  // namespace lumbrelle
