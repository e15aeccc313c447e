#pragma once

// Reading received syslog messages. Every field is a view into the message
// the caller holds, so parsing copies nothing.

#include <string_view>

namespace lumbrelle {

/// Which layout a received message was read with.
enum class SyslogFormat {
    kRfc5424,   ///< "<PRI>VERSION TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG"
    kRfc3164,   ///< "<PRI>Mmm dd hh:mm:ss HOSTNAME TAG: MSG", parts optional
    kUnparsed,  ///< no "<PRI>" at the start: shown as it came
};

/// "rfc5424", "rfc3164" or "raw".
std::string_view SyslogFormatName(SyslogFormat format);

/// A received message's parts. Fields the message does not have, and RFC 5424
/// nil values ("-"), are empty.
struct ParsedSyslog {
    SyslogFormat format = SyslogFormat::kUnparsed;
    int pri = -1;       ///< 0..191, -1 when unparsed
    int facility = -1;  ///< pri / 8
    int severity = -1;  ///< pri % 8
    int version = 0;    ///< RFC 5424 version, 0 for RFC 3164
    std::string_view timestamp;
    std::string_view hostname;
    std::string_view appName;         ///< RFC 5424 APP-NAME, or the RFC 3164 tag's name
    std::string_view procId;          ///< RFC 5424 PROCID, or the RFC 3164 tag's "[pid]"
    std::string_view msgId;           ///< RFC 5424 only
    std::string_view structuredData;  ///< RFC 5424 only, the SD elements as written
    std::string_view tag;             ///< RFC 3164 only: the tag as written, "app[12]:"
    std::string_view text;            ///< the free text (a UTF-8 BOM removed)
};

/// Reads a message as RFC 5424 when it carries a version and a well-formed
/// header, else as RFC 3164 when it starts with a valid "<PRI>", else as
/// unparsed with the whole message as text. Never fails.
ParsedSyslog ParseSyslog(std::string_view message);

}  // namespace lumbrelle
