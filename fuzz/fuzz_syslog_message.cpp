// Message composition from arbitrary facility, severity, time, host and text
// bytes: the datagram is "<PRI>Mmm dd hh:mm:ss host text" cut to 1024 bytes,
// the TCP line is the same layout uncut, and the PRI always matches the
// facility and severity.
//
// Input: byte 0 facility, 1 severity, 2..6 month, day, hour, minute, second,
// 7 host length, then the host bytes, then the message text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/local_clock.h"
#include "fuzz_check.h"
#include "syslog/codes.h"
#include "syslog/line_builder.h"
#include "syslog/message.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Header(const lumbrelle::LocalDateTime& t, const std::string& host) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d ", kMonths[t.month - 1], t.day, t.hour,
                  t.minute, t.second);
    return buf + host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrelle;
    if (size < 8) return 0;
    const auto facility = FacilityFromCode(data[0] % kFacilityCount);
    const auto severity = SeverityFromCode(data[1] % kSeverityCount);
    const LocalDateTime time{2026,         1 + data[2] % 12, 1 + data[3] % 31,
                             data[4] % 24, data[5] % 60,     data[6] % 60};
    std::size_t hostLength = data[7];
    if (hostLength > size - 8) hostLength = size - 8;
    const std::string host(reinterpret_cast<const char*>(data) + 8, hostLength);
    const std::string text(reinterpret_cast<const char*>(data) + 8 + hostLength,
                           size - 8 - hostLength);

    FixedClock clock(time);
    ScopedClockOverride useClock(clock);

    const int pri = FacilityCode(facility) * 8 + SeverityCode(severity);
    FUZZ_CHECK(pri >= 0 && pri < 192);

    // The datagram path.
    TIdSysLogMessage message;
    message.SetFacility(facility);
    message.SetSeverity(severity);
    FUZZ_CHECK(message.Pri() == pri);
    const std::string previousHost = message.Hostname();
    bool hostTaken = true;
    try {
        message.SetHostname(host);
    } catch (const EInvalidSyslogMessage&) {
        hostTaken = false;
    }
    FUZZ_CHECK(hostTaken == (host.find(' ') == std::string::npos));
    if (!hostTaken) FUZZ_CHECK(message.Hostname() == previousHost);
    message.Msg().SetText(text);
    message.SetMessageTime(time);

    const std::string whole =
        "<" + std::to_string(pri) + ">" + Header(time, message.Hostname()) + " " + text;
    const std::string datagram = message.ComposeText();
    FUZZ_CHECK(datagram.size() ==
               std::min<std::size_t>(whole.size(), TIdSysLogMessage::kMaxTextLength));
    FUZZ_CHECK(whole.compare(0, datagram.size(), datagram) == 0);

    // A PRI byte from the input: 192 and above are refused and change nothing.
    const int wanted = data[0];
    try {
        message.SetPri(wanted);
        FUZZ_CHECK(wanted < 192);
        FUZZ_CHECK(message.Pri() == wanted);
        FUZZ_CHECK(FacilityCode(message.Facility()) * 8 + SeverityCode(message.Severity()) ==
                   wanted);
    } catch (const EInvalidSyslogMessage&) {
        FUZZ_CHECK(wanted >= 192);
        FUZZ_CHECK(message.Pri() == pri);
    }

    // The TCP line: same layout with the given host name as is, never cut.
    FUZZ_CHECK(ComputeLinePri(facility, severity) == pri);
    const std::string line = BuildLine(facility, severity, host, text);
    FUZZ_CHECK(line == "<" + std::to_string(pri) + ">" + Header(time, host) + " " + text);
    return 0;
}
