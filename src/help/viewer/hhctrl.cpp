// Entry points of the help viewer module. The program binds them by name at
// run time (help/hh.h), so they are the module's only exported symbols.

#include <cstdint>

#include <QString>

#include "help/viewer/viewer.h"

#define HHCTRL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The callers are C entry points: nothing may be thrown through them. A
// command that fails that way opens no window, like an unknown command.
void* RunSafely(const QString& path, std::uint32_t command, std::uintptr_t data) noexcept {
    try {
        return lumbrelle::help::RunCommand(path, command, data);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

HHCTRL_EXPORT void* HtmlHelpA(void* /*owner*/, const char* file, std::uint32_t command,
                              std::uintptr_t data) {
    // 8-bit names are in the system's code page, the locale's encoding here.
    const QString path = file ? QString::fromLocal8Bit(file) : QString();
    return RunSafely(path, command, data);
}

HHCTRL_EXPORT void* HtmlHelpW(void* /*owner*/, const char16_t* file, std::uint32_t command,
                              std::uintptr_t data) {
    const QString path = file ? QString::fromUtf16(file) : QString();
    return RunSafely(path, command, data);
}
