#include "syslog/rfc3164.h"

#include <time.h>

#include <chrono>

#include "common/local_clock.h"
#include "syslog/message.h"

namespace lumbrelle {

namespace {

// RFC 3164 reads what stands before a first colon as the TAG; a colon put in
// front keeps such a text whole as CONTENT.
bool NeedsLeadingColon(std::string_view text) {
    return TagColonOf(text) != std::string_view::npos;
}

}  // namespace

std::string PrepareUdpText(std::string_view text) {
    std::string out;
    if (NeedsLeadingColon(text)) out = ":";
    out += text;
    return out;
}

Rfc3164Formatter::Rfc3164Formatter(TIdSyslogFacility facility, TIdSyslogSeverity severity,
                                   std::string host, bool datagram, bool tagged)
    : pri_("<" + std::to_string(FacilityCode(facility) * 8 + SeverityCode(severity)) + ">"),
      host_(std::move(host)),
      datagram_(datagram),
      colonRule_(datagram && !tagged) {}

std::size_t Rfc3164Formatter::Length(std::string_view msg) const {
    // "<PRI>" + "Mmm dd hh:mm:ss" + " " + host + " " + msg.
    std::size_t length = pri_.size() + 15 + 1 + host_.size() + 1 + msg.size();
    if (colonRule_ && NeedsLeadingColon(msg)) ++length;
    return length;
}

void Rfc3164Formatter::Append(std::string& out, std::int64_t unixUs, std::string_view msg) {
    const std::int64_t second =
        std::chrono::floor<std::chrono::seconds>(std::chrono::microseconds{unixUs}).count();
    if (second != cachedSecond_) {
        const time_t t = static_cast<time_t>(second);
        tm local{};
        ::localtime_r(&t, &local);
        const LocalDateTime time{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour,        local.tm_min,     local.tm_sec};
        cachedHeader_ = FormatSyslogHeader(time, host_);
        cachedSecond_ = second;
    }
    const std::size_t start = out.size();
    out += pri_;
    out += cachedHeader_;
    out += ' ';
    if (colonRule_ && NeedsLeadingColon(msg)) out += ':';
    out += msg;
    // RFC 3164 limits a datagram to 1024 bytes; the end of the text goes.
    if (datagram_ && out.size() - start > kMaxDatagram) out.resize(start + kMaxDatagram);
}

}  // namespace lumbrelle
