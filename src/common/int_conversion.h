#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumbrelle {

/// The program's standard conversion of a text to a signed 32-bit integer:
/// leading blanks skipped, an optional "+" or "-", then decimal digits, or
/// hexadecimal digits after "$", "x", "X", "0x" or "0X". Nothing may follow
/// the digits, and the value must fit 32 bits. Empty on any failure.
std::optional<std::int32_t> ParseInteger(std::string_view text);

/// Yes/no form of ParseInteger.
inline bool IsInteger(std::string_view text) {
    return ParseInteger(text).has_value();
}

}  // namespace lumbrelle
