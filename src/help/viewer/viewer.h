#pragma once

// The help viewer's commands, behind the module's two exports. Tests link
// this library directly; outside addresses go through the platform's shell
// (platform/shell.h), which tests replace.

#include <cstdint>

#include <QString>

#include "help/viewer/help_window.h"

namespace lumbrelle::help {

// The one command the viewer carries out: show the file's default topic.
inline constexpr std::uint32_t kDisplayTopic = 0;

// Runs a command for a help file. HH_DISPLAY_TOPIC opens the file in its own
// top-level window, or raises the window already showing it, and returns that
// window. Any other command does nothing and returns null, as does every call
// when no Qt application with widgets is running.
QWidget* RunCommand(const QString& file, std::uint32_t command, std::uintptr_t data);

// The window that shows a file, or null. Keyed by the file's absolute path.
HelpWindow* FindWindow(const QString& file);

// Closes and deletes every help window (at program end).
void CloseAllWindows();

}  // namespace lumbrelle::help
