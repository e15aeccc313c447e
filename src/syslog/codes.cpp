#include "syslog/codes.h"

#include <stdexcept>
#include <string>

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

constexpr std::array<std::string_view, kSeverityCount> kSeverityNames = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug",
};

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
            return static_cast<int>(facility);
    }
}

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

std::string_view FacilityDisplayName(TIdSyslogFacility facility) {
    return kFacilityNamesByOrdinal.at(static_cast<std::size_t>(facility));
}

std::string_view SeverityDisplayName(TIdSyslogSeverity severity) {
    return kSeverityNames.at(static_cast<std::size_t>(severity));
}

TIdSyslogFacility FacilityFromDisplayName(std::string_view name) {
    for (int ordinal = 0; ordinal < kFacilityCount; ++ordinal) {
        if (kFacilityNamesByOrdinal[ordinal] == name)
            return static_cast<TIdSyslogFacility>(ordinal);
    }
    return sfKernel;
}

TIdSyslogSeverity SeverityFromDisplayName(std::string_view name) {
    for (int ordinal = 0; ordinal < kSeverityCount; ++ordinal) {
        if (kSeverityNames[ordinal] == name) return static_cast<TIdSyslogSeverity>(ordinal);
    }
    return slEmergency;
}

const std::array<std::string_view, kFacilityCount>& FacilityDisplayNames() {
    static const auto names = MakeFacilityNamesByCode();
    return names;
}

const std::array<std::string_view, kSeverityCount>& SeverityDisplayNames() {
    return kSeverityNames;
}

}  // namespace lumbrelle
