#pragma once

#include <cstdint>

// The message catalogue: fixed texts and the one colour the program reads,
// compile-time constants so they exist before any start-up code runs.

namespace lumbrelle {

// Colour in the platform layout 0x00BBGGRR: red 183, green 183, blue 255.
inline constexpr std::uint32_t AlternateRowColor = 0x00FFB7B7;

// 8-bit text, shown unchanged when neither help-file candidate exists.
inline constexpr char MsgHelpFileNotFound[] = "ERR00003 : Help file not found.";

// Channels of a 0x00BBGGRR colour.
constexpr int ColorRed(std::uint32_t color) {
    return static_cast<int>(color & 0xFF);
}
constexpr int ColorGreen(std::uint32_t color) {
    return static_cast<int>((color >> 8) & 0xFF);
}
constexpr int ColorBlue(std::uint32_t color) {
    return static_cast<int>((color >> 16) & 0xFF);
}

}  // namespace lumbrelle
