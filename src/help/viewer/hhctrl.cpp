// Entry points of the help viewer module. The program binds them by name at
// run time (help/hh.h), so they are the module's only exported symbols.

#include <cstdint>

#define HHCTRL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// This first version of the module carries the entry points and the file
// version only; it opens no window, so every command answers "no window".
void* HandleCommand(void* /*owner*/, std::uint32_t /*command*/, std::uintptr_t /*data*/) {
    return nullptr;
}

}  // namespace

HHCTRL_EXPORT void* HtmlHelpA(void* owner, const char* /*file*/, std::uint32_t command,
                              std::uintptr_t data) {
    return HandleCommand(owner, command, data);
}

HHCTRL_EXPORT void* HtmlHelpW(void* owner, const char16_t* /*file*/, std::uint32_t command,
                              std::uintptr_t data) {
    return HandleCommand(owner, command, data);
}
