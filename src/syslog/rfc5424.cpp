/*
 * Turns RFC 5424 header fields and hand-written structured data into wire text, and stamps each
 * message with local RFC 3339 time. The formatter's constructor checks every field, parses each
 * structured-data element with ParseStructuredData and renders everything but the timestamp and
 * MSG once. Append then caches the date and zone text per whole second and writes only the six
 * microsecond digits anew for each message. Any input the grammar refuses throws
 * EInvalidSyslogMessage while the formatter is being built, so Append itself never throws over
 * content.
 */
#include "syslog/rfc5424.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace lumbrelle {

namespace {

std::string Quoted(std::string_view value) {
    return "\"" + std::string(value) + "\"";
}

// The whole second a moment falls in and the microseconds past it; a moment
// before 1970 still has its microseconds counted forward from its second.
std::pair<std::int64_t, std::int64_t> SplitSecond(std::int64_t unixUs) {
    const std::chrono::microseconds moment{unixUs};
    const auto second = std::chrono::floor<std::chrono::seconds>(moment);
    return {second.count(), (moment - second).count()};
}

// The element is named first: a parameter's problem may end in a list.
void Refuse(const std::string& problem, std::string_view element) {
    // An empty problem means the check passed; only a non-empty one throws, as "in \"text\":
    // problem".
    if (!problem.empty()) throw EInvalidSyslogMessage("in " + Quoted(element) + ": " + problem);
}

}  // namespace

void CheckHeaderField(std::string_view field, std::string_view value, std::size_t maxLength) {
    if (value.size() > maxLength) {
        throw EInvalidSyslogMessage(std::string(field) + " is " + std::to_string(value.size()) +
                                    " characters long; RFC 5424 allows at most " +
                                    std::to_string(maxLength));
    }
    for (char c : value) {
        if (!IsPrintUsAscii(c)) {
            throw EInvalidSyslogMessage(std::string(field) + " " + Quoted(value) +
                                        " holds a blank or a character outside printable "
                                        "US-ASCII, which RFC 5424 does not allow there");
        }
    }
}

std::string ParseStructuredData(std::string_view text) {
    std::size_t pos = 0;
    const auto skipBlanks = [&] {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    };
    const auto readName = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] != ' ' && text[pos] != '=') ++pos;
        return text.substr(start, pos - start);
    };

    // Blanks before the SD-ID are skipped; readName stops at a blank or '=', so an empty id
    // reaches SdIdProblem and is refused as empty.
    skipBlanks();
    const std::string_view id = readName();
    // An '=' right after the first word means the text opened with a parameter, so its name was
    // taken for the id.
    if (pos < text.size() && text[pos] == '=')
        throw EInvalidSyslogMessage("SD-ID is missing in " + Quoted(text) +
                                    " (write the element's id first, e.g. id@32473 key=\"value\")");
    if (const std::string problem = SdIdProblem(id); !problem.empty())
        throw EInvalidSyslogMessage(problem);

    std::string out = "[";
    out += id;
    std::vector<std::string_view> seen;
    for (;;) {
        skipBlanks();
        if (pos >= text.size()) break;
        const std::string_view name = readName();
        // A name followed by a blank or the end has no value at all.
        if (pos >= text.size() || text[pos] != '=')
            throw EInvalidSyslogMessage("SD-PARAM " + Quoted(name) + " has no '=' in " +
                                        Quoted(text));
        Refuse(ParamNameProblem(id, name), text);
        ++pos;  // '='
        std::string value;
        if (pos < text.size() && text[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < text.size()) {
                const char c = text[pos++];
                // The backslash itself is dropped and the next character kept as it is; a
                // backslash as the very last character is kept literally, and the quote then stays
                // unclosed.
                if (c == '\\' && pos < text.size()) {
                    value += text[pos++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed)
                throw EInvalidSyslogMessage("SD-PARAM " + Quoted(name) +
                                            " has a value without its closing quote in " +
                                            Quoted(text));
            // After the closing quote only a blank or the end may follow, so `a="x"b` is refused
            // rather than read as two parts.
            if (pos < text.size() && text[pos] != ' ')
                throw EInvalidSyslogMessage("SD-PARAM " + Quoted(name) +
                                            " is followed by text without a blank in " +
                                            Quoted(text));
        } else {
            while (pos < text.size() && text[pos] != ' ') value += text[pos++];
            // Sent as it stands, `k=y="v"` or `key=value"` would arrive as
            // a value nobody meant; a quoted value says which quote is text.
            if (value.find_first_of("=\"") != std::string::npos)
                Refuse("SD-PARAM " + Quoted(name) +
                           " has a value without quotes holding '=' or '\"'; quote the value, "
                           "writing \\\" for a quote in it",
                       text);
        }
        // The value is re-quoted whatever form it was given in: `key=v` and `key="v"` both become
        // ` key="v"`.
        out += ' ';
        out += name;
        out += "=\"";
        // RFC 5424 6.3.3: these three must be escaped inside PARAM-VALUE.
        for (char c : value) {
            if (c == '"' || c == '\\' || c == ']') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += ']';
    return out;
}

void AppendRfc3339Local(std::string& out, std::int64_t unixUs) {
    const auto [seconds, micros] = SplitSecond(unixUs);
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    ::localtime_r(&t, &local);
    // tm_gmtoff is the zone's offset in seconds east of UTC: 3600 gives "+01:00", -16200 gives 270
    // minutes and so "-04:30".
    const long offset = local.tm_gmtoff;
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char buffer[48];
    const int n =
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06d%c%02ld:%02ld",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, static_cast<int>(micros), offset < 0 ? '-' : '+',
                      offsetMinutes / 60, offsetMinutes % 60);
    out.append(buffer, static_cast<std::size_t>(n));
}

Rfc5424Formatter::Rfc5424Formatter(TIdSyslogFacility facility, TIdSyslogSeverity severity,
                                   const Rfc5424Fields& fields) {
    // Fields are checked in this order, so the first failing one is the one named.
    CheckHeaderField("HOSTNAME", fields.hostname, kMaxHostname);
    CheckHeaderField("APP-NAME", fields.appName, kMaxAppName);
    CheckHeaderField("PROCID", fields.procId, kMaxProcId);
    CheckHeaderField("MSGID", fields.msgId, kMaxMsgId);

    // PRI is facility code times 8 plus severity code: codes 1 and 5 give "<13>1 ".
    pri_ = "<" + std::to_string(FacilityCode(facility) * 8 + SeverityCode(severity)) + ">1 ";
    const auto field = [](const std::string& value) {
        return value.empty() ? std::string("-") : value;
    };
    rest_ = " " + field(fields.hostname) + " " + field(fields.appName) + " " +
            field(fields.procId) + " " + field(fields.msgId) + " ";
    std::vector<std::string> ids;
    std::string sd;
    for (const std::string& element : fields.structuredData) {
        const std::string wire = ParseStructuredData(element);
        // The SD-ID runs from just after '[' to the first blank or ']': "[id@32473 k=\"v\"]" gives
        // "id@32473"; an SD-NAME can hold neither character, so this cut is exact.
        const std::string id = wire.substr(1, wire.find_first_of(" ]") - 1);
        // RFC 5424 6.3.2: an SD-ID appears at most once in a message.
        for (const std::string& other : ids) {
            if (other == id)
                throw EInvalidSyslogMessage("SD-ID \"" + id +
                                            "\" is given twice; RFC 5424 allows each once");
        }
        ids.push_back(id);
        sd += wire;
    }
    rest_ += sd.empty() ? std::string("-") : sd;
    rest_ += ' ';
    // "2026-12-12T21:08:27.123456+01:00" is 32 characters.
    fixedLength_ = pri_.size() + 32 + rest_.size();
}

void Rfc5424Formatter::Append(std::string& out, std::int64_t unixUs, std::string_view msg) {
    auto [second, micros] = SplitSecond(unixUs);
    if (second != cachedSecond_) {
        std::string stamp;
        // The stamp is rendered for the whole second, so its microsecond digits are zeros;
        // characters 0..19 are the date up to the '.', 20..25 the digits and 26 onward the zone.
        AppendRfc3339Local(stamp, std::chrono::microseconds(std::chrono::seconds(second)).count());
        cachedDate_ = stamp.substr(0, 20);
        cachedZone_ = stamp.substr(26);
        cachedSecond_ = second;
    }
    out += pri_;
    out += cachedDate_;
    char digits[6];
    // Digits are written from the right: micros 1234 gives "001234".
    for (int i = 5; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    out.append(digits, 6);
    out += cachedZone_;
    out += rest_;
    out += msg;
}

}  // namespace lumbrelle
