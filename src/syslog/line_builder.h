#pragma once

#include <string>

#include "syslog/codes.h"

namespace lumbrelle {

/// PRI of the TCP line, from the line builder's own table of facility
/// contributions; equals the message object's PRI for every pair.
TIdSyslogPRI ComputeLinePri(TIdSyslogFacility facility, TIdSyslogSeverity severity);

/// Header of the TCP line, "Mmm dd hh:mm:ss hostName", stamped with the
/// current local time (CurrentClock()); re-read when the year turned
/// between the time and the date readings.
std::string BuildLineHeader(const std::string& hostName);

/// The whole TCP line without its terminator: "<PRI>" + header + " " + text,
/// not cut. The TCP client adds CR LF when it writes it.
std::string BuildLine(TIdSyslogFacility facility, TIdSyslogSeverity severity,
                      const std::string& hostName, const std::string& text);

}  // namespace lumbrelle
