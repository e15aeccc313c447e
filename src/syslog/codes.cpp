/*
 * Converts syslog facilities and severities between the enumeration, their numeric wire codes,
 * display names and short syslog.conf keywords. Facility display names are indexed by enumeration
 * ordinal and keywords by wire code. FacilityCode and FacilityFromCode translate between the two,
 * swapping 8 and 9. Severity ordinals equal their codes, so one index serves all severity tables.
 * Parsing accepts a code, display name, keyword or alias. Conversions from a code throw
 * std::out_of_range on bad input, lookups by display name fall back to the first value, and the
 * parsers return an empty optional.
 */
#include "syslog/codes.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "common/ascii.h"

namespace lumbrelle {

namespace {

// Indexed by ordinal (declaration order).
constexpr std::array<std::string_view, kFacilityCount> kFacilityNamesByOrdinal = {
    "Kernel",
    "User Level",
    "Mail System",
    "System Daemon",
    "Security One",
    "Syslogd",
    "LPR",
    "NNTP",
    "Clock Daemon One",
    "UUCP",
    "Security Two",
    "FTP Daemon",
    "NTP",
    "Log Audit",
    "Log Alert",
    "Clock Daemon Two",
    "Local Use Zero",
    "Local Use One",
    "Local Use Two",
    "Local Use Three",
    "Local Use Four",
    "Local Use Five",
    "Local Use Six",
    "Local Use Seven",
};

// Indexed by ordinal, which for severities is also the wire code.
constexpr std::array<std::string_view, kSeverityCount> kSeverityNames = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug",
};

// Re-indexes the display names by wire code, so "Clock Daemon One" (ordinal 8) lands at 9 and
// "UUCP" (ordinal 9) at 8.
std::array<std::string_view, kFacilityCount> MakeFacilityNamesByCode() {
    std::array<std::string_view, kFacilityCount> names{};
    for (int ordinal = 0; ordinal < kFacilityCount; ++ordinal) {
        names[FacilityCode(static_cast<TIdSyslogFacility>(ordinal))] =
            kFacilityNamesByOrdinal[ordinal];
    }
    return names;
}

}  // namespace

int FacilityCode(TIdSyslogFacility facility) {
    // RFC 3164 numbers UUCP 8 and the clock daemon 9; the enumeration
    // declares them the other way round.
    switch (facility) {
        case sfClockDaemonOne:
            return 9;
        case sfUUCP:
            return 8;
        default:
            // Every other ordinal is its own wire code.
            return static_cast<int>(facility);
    }
}

// The inverse of FacilityCode. It throws for codes outside 0..kFacilityCount−1.
TIdSyslogFacility FacilityFromCode(int code) {
    if (code < 0 || code >= kFacilityCount) {
        throw std::out_of_range("facility code out of range: " + std::to_string(code));
    }
    if (code == 8) return sfUUCP;
    if (code == 9) return sfClockDaemonOne;
    return static_cast<TIdSyslogFacility>(code);
}

int SeverityCode(TIdSyslogSeverity severity) {
    return static_cast<int>(severity);
}

TIdSyslogSeverity SeverityFromCode(int code) {
    if (code < 0 || code >= kSeverityCount) {
        throw std::out_of_range("severity code out of range: " + std::to_string(code));
    }
    return static_cast<TIdSyslogSeverity>(code);
}

// Indexes by ordinal, not wire code. The at() call throws std::out_of_range for a value outside
// the table.
std::string_view FacilityDisplayName(TIdSyslogFacility facility) {
    return kFacilityNamesByOrdinal.at(static_cast<std::size_t>(facility));
}

std::string_view SeverityDisplayName(TIdSyslogSeverity severity) {
    return kSeverityNames.at(static_cast<std::size_t>(severity));
}

// Exact, case-sensitive match. An unknown name gives sfKernel, the same result as "Kernel" itself.
TIdSyslogFacility FacilityFromDisplayName(std::string_view name) {
    for (int ordinal = 0; ordinal < kFacilityCount; ++ordinal) {
        if (kFacilityNamesByOrdinal[ordinal] == name)
            return static_cast<TIdSyslogFacility>(ordinal);
    }
    return sfKernel;
}

// Exact, case-sensitive match. An unknown name gives slEmergency, the same result as "Emergency"
// itself.
TIdSyslogSeverity SeverityFromDisplayName(std::string_view name) {
    for (int ordinal = 0; ordinal < kSeverityCount; ++ordinal) {
        if (kSeverityNames[ordinal] == name) return static_cast<TIdSyslogSeverity>(ordinal);
    }
    return slEmergency;
}

// Ordered by wire code, unlike FacilityDisplayName. The table is built once, on the first call.
const std::array<std::string_view, kFacilityCount>& FacilityDisplayNames() {
    static const auto names = MakeFacilityNamesByCode();
    return names;
}

const std::array<std::string_view, kSeverityCount>& SeverityDisplayNames() {
    return kSeverityNames;
}

namespace {

// By wire code; 9 is "cron" as syslog.conf names it, 15 the second clock daemon.
constexpr std::array<std::string_view, kFacilityCount> kFacilityKeywordsByCode = {
    "kern",   "user",   "mail",     "daemon", "auth",   "syslog", "lpr",    "news",
    "uucp",   "cron",   "authpriv", "ftp",    "ntp",    "audit",  "alert",  "clock",
    "local0", "local1", "local2",   "local3", "local4", "local5", "local6", "local7",
};

constexpr std::array<std::string_view, kSeverityCount> kSeverityKeywords = {
    "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug",
};

// Another spelling for a wire code, parsed case-insensitively.
struct Alias {
    std::string_view name;
    int code;
};

// Older spellings that scripts still pass to logger and syslog.conf.
constexpr Alias kFacilityAliases[] = {{"security", 4}};
constexpr Alias kSeverityAliases[] = {
    {"emergency", 0}, {"panic", 0}, {"critical", 2},
    {"error", 3},     {"warn", 4},  {"informational", 6},
};

// A plain decimal code in [0, limit); no sign, no blanks.
std::optional<int> ParseCode(std::string_view text, int limit) {
    // More than three characters is rejected before parsing. The end check rejects trailing
    // characters, and the range check rejects negatives and codes at or above the limit. For
    // example, "24" fails for facilities while "007" gives 7.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value >= limit)
        return std::nullopt;
    return value;
}

template <std::size_t N>
std::string Joined(const std::array<std::string_view, N>& words) {
    std::string text;
    for (std::string_view word : words) {
        if (!text.empty()) text += ", ";
        text += word;
    }
    return text;
}

}  // namespace

// Converts to the wire code first, because the keyword table is ordered by code.
std::string_view FacilityKeyword(TIdSyslogFacility facility) {
    return kFacilityKeywordsByCode.at(static_cast<std::size_t>(FacilityCode(facility)));
}

std::string_view SeverityKeyword(TIdSyslogSeverity severity) {
    return kSeverityKeywords.at(static_cast<std::size_t>(severity));
}

// Takes raw codes, not enumerations. For example, (16, 6) gives "local0.info", and an out-of-range
// side prints "?", so (30, 3) gives "?.err".
std::string PriorityKeywords(int facilityCode, int severityCode) {
    std::string text(facilityCode >= 0 && facilityCode < kFacilityCount
                         ? kFacilityKeywordsByCode[static_cast<std::size_t>(facilityCode)]
                         : "?");
    text += '.';
    text += severityCode >= 0 && severityCode < kSeverityCount
                ? kSeverityKeywords[static_cast<std::size_t>(severityCode)]
                : "?";
    return text;
}

// Tries a numeric code first, then display names (by ordinal), then keywords and aliases (both by
// wire code through FacilityFromCode). For example, "9", "cron" and "Clock Daemon One" all give
// sfClockDaemonOne.
std::optional<TIdSyslogFacility> ParseFacility(std::string_view text) {
    if (const auto code = ParseCode(text, kFacilityCount)) return FacilityFromCode(*code);
    for (int ordinal = 0; ordinal < kFacilityCount; ++ordinal) {
        if (EqualsIgnoringCase(kFacilityNamesByOrdinal[ordinal], text))
            return static_cast<TIdSyslogFacility>(ordinal);
    }
    for (int code = 0; code < kFacilityCount; ++code) {
        if (EqualsIgnoringCase(kFacilityKeywordsByCode[code], text)) return FacilityFromCode(code);
    }
    for (const Alias& alias : kFacilityAliases) {
        if (EqualsIgnoringCase(alias.name, text)) return FacilityFromCode(alias.code);
    }
    return std::nullopt;
}

std::optional<TIdSyslogSeverity> ParseSeverity(std::string_view text) {
    if (const auto code = ParseCode(text, kSeverityCount)) return SeverityFromCode(*code);
    // Each code's display name and keyword are compared together. Aliases are tried only after no
    // name or keyword matches.
    for (int code = 0; code < kSeverityCount; ++code) {
        if (EqualsIgnoringCase(kSeverityNames[code], text) ||
            EqualsIgnoringCase(kSeverityKeywords[code], text))
            return SeverityFromCode(code);
    }
    for (const Alias& alias : kSeverityAliases) {
        if (EqualsIgnoringCase(alias.name, text)) return SeverityFromCode(alias.code);
    }
    return std::nullopt;
}

// Lists display-name, keyword and number forms for messages. Aliases are accepted by ParseFacility
// but not listed here.
std::string FacilityForms() {
    return "a name such as \"Local Use Zero\", a keyword (" + Joined(kFacilityKeywordsByCode) +
           ") or a number 0..23";
}

std::string SeverityForms() {
    return "a name such as \"Notice\", a keyword (" + Joined(kSeverityKeywords) +
           ") or a number 0..7";
}

}  // namespace lumbrelle
