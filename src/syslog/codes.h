#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrelle {

/// Facility of a syslog message. The declaration order is the ordinal; it
/// differs from the wire code at ordinals 8 and 9 (Clock Daemon One is code
/// 9, UUCP code 8, as RFC 3164 numbers them).
enum TIdSyslogFacility : std::uint8_t {
    sfKernel,
    sfUserLevel,
    sfMailSystem,
    sfSystemDaemon,
    sfSecurityOne,
    sfSysLogInternal,
    sfLPR,
    sfNNTP,
    sfClockDaemonOne,
    sfUUCP,
    sfSecurityTwo,
    sfFTPDaemon,
    sfNTP,
    sfLogAudit,
    sfLogAlert,
    sfClockDaemonTwo,
    sfLocalUseZero,
    sfLocalUseOne,
    sfLocalUseTwo,
    sfLocalUseThree,
    sfLocalUseFour,
    sfLocalUseFive,
    sfLocalUseSix,
    sfLocalUseSeven,
};

/// Severity of a syslog message; the ordinal is the wire code.
enum TIdSyslogSeverity : std::uint8_t {
    slEmergency,
    slAlert,
    slCritical,
    slError,
    slWarning,
    slNotice,
    slInformational,
    slDebug,
};

/// The PRI: facility code * 8 + severity code, 0..191.
using TIdSyslogPRI = std::uint8_t;

inline constexpr int kFacilityCount = 24;
inline constexpr int kSeverityCount = 8;

/// Wire code of a facility: the ordinal, except Clock Daemon One 9 and UUCP 8.
int FacilityCode(TIdSyslogFacility facility);
/// Inverse of FacilityCode for 0..23; throws std::out_of_range otherwise.
TIdSyslogFacility FacilityFromCode(int code);
/// Wire code of a severity: its ordinal.
int SeverityCode(TIdSyslogSeverity severity);
/// Severity of ordinal 0..7; throws std::out_of_range otherwise.
TIdSyslogSeverity SeverityFromCode(int code);

/// Display name of a facility ("Kernel", "User Level", ..., "Syslogd", ...).
std::string_view FacilityDisplayName(TIdSyslogFacility facility);
/// Display name of a severity ("Emergency" ... "Debug").
std::string_view SeverityDisplayName(TIdSyslogSeverity severity);

/// Exact, case-sensitive lookup of a facility display name; no match gives
/// sfKernel.
TIdSyslogFacility FacilityFromDisplayName(std::string_view name);
/// Exact, case-sensitive lookup of a severity display name; no match gives
/// slEmergency.
TIdSyslogSeverity SeverityFromDisplayName(std::string_view name);

/// The 24 facility names in the order the window lists them: by wire code,
/// so "UUCP" (8) comes before "Clock Daemon One" (9).
const std::array<std::string_view, kFacilityCount>& FacilityDisplayNames();
/// The 8 severity names in the order the window lists them.
const std::array<std::string_view, kSeverityCount>& SeverityDisplayNames();

/// Short keyword of a facility, as syslog.conf and logger name it: "kern",
/// "user", ..., "cron" (code 9), "authpriv", ..., "local0" ... "local7".
std::string_view FacilityKeyword(TIdSyslogFacility facility);
/// Short keyword of a severity: "emerg", "alert", "crit", "err", "warning",
/// "notice", "info", "debug".
std::string_view SeverityKeyword(TIdSyslogSeverity severity);

/// "facility.severity" in keywords, as syslog.conf writes a selector
/// ("local0.notice"), from the codes of a received PRI; a code outside its
/// range is written "?".
std::string PriorityKeywords(int facilityCode, int severityCode);

/// A facility as a person writes it: a display name ("Local Use Zero"), a
/// keyword ("local0", with the common aliases "security" for auth), or the
/// wire code 0..23. Names and keywords in any letter case. Empty when the
/// text is none of these.
std::optional<TIdSyslogFacility> ParseFacility(std::string_view text);
/// A severity as a display name ("Notice"), a keyword ("notice", with the
/// aliases "emergency", "panic", "critical", "error", "warn", "informational")
/// or the code 0..7, in any letter case.
std::optional<TIdSyslogSeverity> ParseSeverity(std::string_view text);

/// The accepted forms, for an error message: "a name such as \"Local Use
/// Zero\", a keyword (kern, user, ...) or a number 0..23".
std::string FacilityForms();
std::string SeverityForms();

}  // namespace lumbrelle
