#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// 8-bit ("ANSI") text in the user's locale: its characters may take more than
// one byte, and its order is the locale's collation. A Windows build uses
// the ANSI code page (CharPrev, lstrcmpA); here the C library's locale data
// for LC_CTYPE and LC_COLLATE.

namespace lumbrelle::platform {

// Offset of the first byte of the last character of `text` (0 for an empty
// text). A byte that does not start a valid character counts as one.
std::size_t LastCharacterStart(std::string_view text);

// Compares two texts in the user's collation order: negative, 0 or positive.
// Like the platform call, a text ends at its first NUL byte.
int CompareAnsiText(const std::string& a, const std::string& b);

}  // namespace lumbrelle::platform
