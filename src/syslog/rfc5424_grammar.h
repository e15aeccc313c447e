#pragma once

// The RFC 5424 grammar that building and reading messages share: the field
// limits, PRINTUSASCII and SD-NAME, and what makes an SD-ID or a PARAM-NAME
// one the RFC allows. The builder refuses what breaks these rules; the parser
// reads by them, so what one writes the other reads back.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumbrelle {

/// RFC 5424 limits of the header fields, in octets.
inline constexpr std::size_t kMaxHostname = 255;
inline constexpr std::size_t kMaxAppName = 48;
inline constexpr std::size_t kMaxProcId = 128;
inline constexpr std::size_t kMaxMsgId = 32;
/// SD-ID and PARAM-NAME are SD-NAMEs of at most 32 octets.
inline constexpr std::size_t kMaxSdName = 32;

/// PRINTUSASCII: the visible characters 33..126, without the blank.
constexpr bool IsPrintUsAscii(char c) {
    return c >= 33 && c <= 126;
}

/// A character of an SD-NAME: PRINTUSASCII except '=', ']' and '"', which
/// end a name inside an SD-ELEMENT.
constexpr bool IsSdNameChar(char c) {
    return IsPrintUsAscii(c) && c != '=' && c != ']' && c != '"';
}

/// Why name is no SD-NAME (empty, longer than 32 characters, or holding a
/// character IsSdNameChar refuses), or an empty text when it is one. what
/// names the part in the text: "SD-ID" or "PARAM-NAME".
std::string SdNameProblem(std::string_view what, std::string_view name);

/// Why id is not an SD-ID that RFC 5424 lets a sender use, or an empty text
/// when it is one: an SD-NAME that is either one of the registered IDs
/// (timeQuality, origin, meta; case-sensitive) or "name@number", with one
/// '@', a name before it and a private enterprise number after it (decimal,
/// sub-identifiers separated by dots: 32473 or 32473.1.2).
std::string SdIdProblem(std::string_view id);

/// Why name is not a PARAM-NAME of the element id, or an empty text when it
/// is one: an SD-NAME, and for a registered SD-ID one of the names
/// registered with it.
std::string ParamNameProblem(std::string_view id, std::string_view name);

}  // namespace lumbrelle
