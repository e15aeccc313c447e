#pragma once

// Protocol words (facility keywords, "localhost") are ASCII whatever the
// user's locale, so they are compared without the C library's locale rules.

#include <cstddef>
#include <string_view>

namespace lumbrelle {

/// a and b are equal once ASCII letters are folded to lower case; every
/// other byte compares as it is.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace lumbrelle
