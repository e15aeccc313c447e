// The dotted-quad test and the lookup's dotted path: a text that passes is
// used as given, with no resolver call; its bytes survive a round trip.
// LookupHost is only reached for texts that pass, so no name is ever
// resolved from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/stack.h"

namespace {

std::optional<std::array<std::uint8_t, 4>> Reference(std::string_view t) {
    std::array<std::uint8_t, 4> bytes{};
    for (int part = 0; part < 4; ++part) {
        std::size_t end = part < 3 ? t.find('.') : t.size();
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view piece = t.substr(0, end);
        if (piece.empty()) return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + unsigned(c - '0');
            if (value > 255) return std::nullopt;
        }
        bytes[part] = static_cast<std::uint8_t>(value);
        t.remove_prefix(part < 3 ? end + 1 : end);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool dotted = lumbrelle::IsDottedQuad(text);
    const auto want = Reference(text);
    FUZZ_CHECK(dotted == want.has_value());
    if (!dotted) return 0;

    FUZZ_CHECK(lumbrelle::LookupHost(text) == text);
    const auto bytes = lumbrelle::AddressToBytes(text);
    FUZZ_CHECK(bytes == *want);
    const std::string canonical = lumbrelle::AddressToText(bytes);
    FUZZ_CHECK(canonical.size() >= 7 && canonical.size() <= 15);
    FUZZ_CHECK(lumbrelle::IsDottedQuad(canonical));
    FUZZ_CHECK(lumbrelle::AddressToBytes(canonical) == bytes);
    return 0;
}
