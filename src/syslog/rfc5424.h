#pragma once

// RFC 5424 messages: <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG.
// Header fields are checked against the RFC's limits once, when the
// formatter is made, so that formatting each message costs only copies.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/codes.h"
#include "syslog/message.h"
#include "syslog/rfc5424_grammar.h"

namespace lumbrelle {

/// Header fields of an RFC 5424 message as given; an empty field is sent as
/// the NILVALUE "-".
struct Rfc5424Fields {
    std::string hostname;
    std::string appName;
    std::string procId;
    std::string msgId;
    /// Structured-data elements as a person writes them (see
    /// ParseStructuredData); sent in this order.
    std::vector<std::string> structuredData;
};

/// Throws EInvalidSyslogMessage naming the field ("APP-NAME ...") when value
/// is longer than maxLength or holds a character outside printable US-ASCII
/// (33..126). An empty value passes: it is sent as "-".
void CheckHeaderField(std::string_view field, std::string_view value, std::size_t maxLength);

/// One SD-ELEMENT from the form `id@32473 key="value" other="x"`: the SD-ID,
/// then blank-separated parameters. A value is quoted (a backslash in it
/// takes the next character literally, so `\\"` is a quote) or, without
/// quotes, runs to the next blank. Returns the wire form
/// `[id@32473 key="value" other="x"]` with `"`, `\\` and `]` escaped in the
/// values. Throws EInvalidSyslogMessage naming the part that is wrong: an
/// SD-ID or PARAM-NAME the grammar refuses (SdIdProblem, ParamNameProblem),
/// a parameter without '=', an unterminated quote, or a value without quotes
/// that holds '=' or '"' (quoting it was most likely meant).
std::string ParseStructuredData(std::string_view text);

/// Appends the RFC 3339 local time of a moment in microseconds since the
/// epoch: "2026-12-12T21:08:27.123456+01:00" (with the zone's offset, "Z"
/// never used so the local offset is always visible).
void AppendRfc3339Local(std::string& out, std::int64_t unixUs);

/// Builds RFC 5424 messages with a fixed header. The local-time conversion
/// is cached per second, so a message costs a few copies.
class Rfc5424Formatter {
public:
    /// Checks every field (throws EInvalidSyslogMessage naming the first
    /// that is wrong) and renders the fixed part of the header.
    Rfc5424Formatter(TIdSyslogFacility facility, TIdSyslogSeverity severity,
                     const Rfc5424Fields& fields);

    /// Appends the whole message for a send at unixUs with msg as MSG.
    void Append(std::string& out, std::int64_t unixUs, std::string_view msg);
    /// Length of the message Append writes, without building it.
    std::size_t Length(std::string_view msg) const { return fixedLength_ + msg.size(); }

private:
    std::string pri_;   // "<PRI>1 "
    std::string rest_;  // " HOSTNAME APP-NAME PROCID MSGID SD "
    std::size_t fixedLength_ = 0;
    std::int64_t cachedSecond_ = INT64_MIN;
    std::string cachedDate_;  // "2026-12-12T21:08:27."
    std::string cachedZone_;  // "+01:00"
};

}  // namespace lumbrelle
