/*
 * Writes and finds delivery marks. A mark is the prefix, the run as eight lower-case hex digits, a
 * dot, a nonzero decimal sequence, a dot, a decimal microsecond time, and optionally "+" and a
 * decimal lag. MarkWriter builds the prefix and run id once, so each Append only adds digits.
 * FindMark scans text for the first well-formed mark, with ParseBody and ReadDecimal enforcing the
 * format.
 */
#include "delivery/mark.h"

#include <charconv>
#include <cstdio>

namespace lumbrelle {

namespace {

bool IsWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsHexLower(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

template <typename T>
void AppendDecimal(std::string& out, T value) {
    // 24 bytes hold any 64-bit integer in decimal with its sign, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

// Reads a decimal number of at most what fits in T, and nothing else.
template <typename T>
std::optional<T> ReadDecimal(std::string_view text) {
    // Twenty digits is the most a 64-bit value needs; a longer or out-of-range number is rejected,
    // not truncated.
    if (text.empty() || text.size() > 20) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Parses the body after "lbr=", up to the end of the token.
std::optional<DeliveryMark> ParseBody(std::string_view body) {
    const auto dot1 = body.find('.');
    if (dot1 != 8) return std::nullopt;
    const auto dot2 = body.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return std::nullopt;
    const std::string_view run = body.substr(0, dot1);
    for (char c : run)
        if (!IsHexLower(c)) return std::nullopt;
    DeliveryMark mark;
    std::from_chars(run.data(), run.data() + run.size(), mark.run, 16);
    const auto seq = ReadDecimal<std::uint64_t>(body.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto time = ReadDecimal<std::int64_t>(body.substr(dot2 + 1));
    // Sequence 0 is refused. The time may hold digits only, so a negative time or one containing
    // another dot fails.
    if (!seq || *seq == 0 || !time) return std::nullopt;
    mark.seq = *seq;
    mark.timeUs = *time;
    return mark;
}

}  // namespace

std::string FormatRunId(std::uint32_t run) {
    // Eight digits plus the terminating NUL.
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08x", run);
    return buffer;
}

MarkWriter::MarkWriter(std::uint32_t run)
    : runId_(FormatRunId(run)), prefix_(std::string(kMarkPrefix) + runId_ + ".") {}

void MarkWriter::Append(std::string& out, std::uint64_t seq, std::int64_t timeUs,
                        std::optional<std::uint64_t> lagUs) const {
    out += prefix_;
    AppendDecimal(out, seq);
    out += '.';
    AppendDecimal(out, timeUs);
    if (lagUs) {
        out += '+';
        AppendDecimal(out, *lagUs);
    }
}

std::string FormatMark(const DeliveryMark& mark) {
    std::string text;
    MarkWriter(mark.run).Append(text, mark.seq, mark.timeUs, mark.lagUs);
    return text;
}

MarkScanResult FindMark(std::string_view message) {
    MarkScanResult result;
    for (std::size_t at = message.find(kMarkPrefix); at != std::string_view::npos;
         at = message.find(kMarkPrefix, at + 1)) {
        // A prefix glued to a preceding letter, digit or underscore belongs to another word, not a
        // mark.
        if (at > 0 && IsWordChar(message[at - 1])) continue;
        // The token runs over letters, digits and the two dots of the mark.
        std::size_t end = at + kMarkPrefix.size();
        while (end < message.size() && (IsWordChar(message[end]) || message[end] == '.')) ++end;
        // A sentence may end right after the mark.
        std::string_view body =
            message.substr(at + kMarkPrefix.size(), end - at - kMarkPrefix.size());
        while (!body.empty() && body.back() == '.') body.remove_suffix(1);
        auto mark = ParseBody(body);
        // "+LAG" follows the token directly; after a sentence's full stop a
        // '+' belongs to the text.
        if (mark && body.size() == end - at - kMarkPrefix.size() && end < message.size() &&
            message[end] == '+') {
            std::size_t lagEnd = end + 1;
            while (lagEnd < message.size() && IsWordChar(message[lagEnd])) ++lagEnd;
            // A bare '+' with nothing after it leaves the mark without a lag. A lag containing any
            // non-digit makes the whole mark malformed.
            if (lagEnd > end + 1) {
                mark->lagUs = ReadDecimal<std::uint64_t>(message.substr(end + 1, lagEnd - end - 1));
                if (!mark->lagUs) mark.reset();
            }
        }
        if (mark) {
            result.kind = MarkScan::kFound;
            result.mark = *mark;
            return result;
        }
        // A malformed candidate does not end the scan: a later well-formed mark still wins, and
        // malformed stands only if none parses.
        result.kind = MarkScan::kMalformed;
    }
    return result;
}

}  // namespace lumbrelle
