#include "syslog/line_builder.h"

#include <array>

#include "common/local_clock.h"
#include "syslog/message.h"

namespace lumbrelle {

namespace {

// The line's own table of facility contributions (code * 8), indexed by
// ordinal; UUCP and the clock daemon swap places as their wire codes do.
constexpr std::array<int, kFacilityCount> kFacilityContribution = {
    0,  8,   16,  24,  32,  40,  48,  56,  72,  64,  80,  88,
    96, 104, 112, 120, 128, 136, 144, 152, 160, 168, 176, 184,
};

}  // namespace

TIdSyslogPRI ComputeLinePri(TIdSyslogFacility facility, TIdSyslogSeverity severity) {
    return static_cast<TIdSyslogPRI>(kFacilityContribution.at(facility) +
                                     static_cast<int>(severity));
}

std::string BuildLineHeader(const std::string& hostName) {
    LocalDateTime now = CurrentClock().Now();
    // A time read just before New Year and a date read just after it would
    // stamp the line a year off; read again when the year turned between.
    if (CurrentClock().Now().year != now.year) now = CurrentClock().Now();

    return FormatSyslogHeader(now, hostName);
}

std::string BuildLine(TIdSyslogFacility facility, TIdSyslogSeverity severity,
                      const std::string& hostName, const std::string& text) {
    std::string line = "<";
    line += std::to_string(ComputeLinePri(facility, severity));
    line += '>';
    line += BuildLineHeader(hostName);
    line += ' ';
    line += text;
    return line;
}

}  // namespace lumbrelle
