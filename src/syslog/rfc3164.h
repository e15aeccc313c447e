#pragma once

// RFC 3164 messages as the window sends them, built many times a second:
// the same bytes as the message object (datagrams) and the line builder
// (TCP lines), with the header's local-time conversion cached per second.

#include <cstdint>
#include <string>
#include <string_view>

#include "syslog/codes.h"

namespace lumbrelle {

/// The window's colon rule for datagram text: a text whose first ':' stands
/// at position 2 or later gets one ':' in front, so a receiver does not read
/// what precedes it as a TAG. Any other text is returned unchanged.
std::string PrepareUdpText(std::string_view text);

/// Builds "<PRI>Mmm dd hh:mm:ss HOST MSG".
class Rfc3164Formatter {
public:
    /// A datagram is cut to this many bytes, as the message object does.
    static constexpr std::size_t kMaxDatagram = 1024;

    /// datagram: apply the colon rule to MSG and cut the whole to 1024 bytes
    /// (the message object's text); otherwise MSG unchanged and nothing cut
    /// (the TCP line). tagged: MSG begins with a tag the sender chose
    /// ("TAG: text"), so the colon rule, which is for a text without one,
    /// does not apply.
    Rfc3164Formatter(TIdSyslogFacility facility, TIdSyslogSeverity severity, std::string host,
                     bool datagram, bool tagged = false);

    /// Appends the message stamped with the local time of unixUs.
    void Append(std::string& out, std::int64_t unixUs, std::string_view msg);
    /// Length of the message for msg before any cut (Append cuts a datagram
    /// to kMaxDatagram), without building it.
    std::size_t Length(std::string_view msg) const;
    bool datagram() const { return datagram_; }

private:
    std::string pri_;
    std::string host_;
    bool datagram_;
    bool colonRule_;
    std::int64_t cachedSecond_ = INT64_MIN;
    std::string cachedHeader_;
};

}  // namespace lumbrelle
