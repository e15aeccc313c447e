/*
 * Writes syslog frames in both framings and converts between message and frame lengths; for octet
 * counting the count's decimal width, from DecimalDigits, enters both FramedLength and
 * MessageLengthForFrame.
 */
#include "syslog/framing.h"

#include <charconv>

namespace lumbrelle {

namespace {

// Counts at least one digit, so zero gives 1, matching the "0 " header a to_chars count writes.
std::size_t DecimalDigits(std::size_t value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

void AppendFrame(std::string& out, std::string_view message, Framing framing) {
    if (framing == Framing::kOctetCounting) {
        // Any size_t count fits in 20 digits, so to_chars cannot run short here.
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, message.size());
        out.append(digits, end);
        out += ' ';
        out += message;
    } else {
        out += message;
        out += "\r\n";
    }
}

std::size_t FramedLength(std::size_t messageLength, Framing framing) {
    return framing == Framing::kOctetCounting ? DecimalDigits(messageLength) + 1 + messageLength
                                              : messageLength + 2;
}

std::optional<std::size_t> MessageLengthForFrame(std::size_t frameLength, Framing framing) {
    if (framing == Framing::kLf) {
        if (frameLength < 2) return std::nullopt;
        return frameLength - 2;
    }
    // The count's own digits take part of the frame: try each digit count.
    for (std::size_t digits = 1; digits <= 20 && digits + 1 <= frameLength; ++digits) {
        // Frame 13: one digit gives 11, whose count has two digits, so it fails; two digits give
        // 10, which matches.
        const std::size_t length = frameLength - digits - 1;
        if (DecimalDigits(length) == digits) return length;
    }
    return std::nullopt;
}

}  // namespace lumbrelle
