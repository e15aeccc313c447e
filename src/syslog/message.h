#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/exceptions.h"
#include "common/local_clock.h"
#include "syslog/codes.h"

namespace lumbrelle {

/// A value refused by a syslog message object (a host name with a space,
/// a PRI of 192 or more).
class EInvalidSyslogMessage : public EIdException {
public:
    using EIdException::EIdException;
};

/// A text that should hold a number does not (the PID of a tag).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Where the colon that ends an RFC 3164 tag stands in a MSG text: its first
/// ':', when that stands at position 2 or later (counting from 1); npos when
/// the text has no tag. The message part reads its tag by this rule, and the
/// window's datagrams put one ':' in front of such a text (PrepareUdpText) so
/// that a receiver keeps it whole.
std::size_t TagColonOf(std::string_view text);

/// The MSG part of a syslog message: one 8-bit text, read in the RFC 3164
/// tag form "process[pid]: content" when it has a tag (its first ":" at
/// position 2 or later, counting from 1).
class TIdSysLogMsgPart {
public:
    const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }

    bool PIDAvailable() const { return pidAvailable_; }
    void SetPIDAvailable(bool value) { pidAvailable_ = value; }

    /// The tag's part before the colon, cut before its first "["; empty
    /// without a tag.
    std::string Process() const;
    /// The number between the tag's first "[" and the following "]", or -1
    /// when nothing stands there or there is no tag. A non-numeric text
    /// there throws EConvertError.
    int PID() const;
    /// Everything after the first colon of a tag; the whole text without one.
    std::string Content() const;
    /// Rebuilds Text as Process, then "[<PID>]:" when PIDAvailable (else
    /// ":"), then value.
    void SetContent(const std::string& value);

    void Assign(const TIdSysLogMsgPart& other) { *this = other; }

private:
    std::string text_;
    bool pidAvailable_ = false;
};

/// One syslog message and its RFC 3164 wire text. A new object has PRI 13
/// (User Level, Notice), the local address as Hostname (from
/// CurrentLocalAddress(): with the network layer, the first IPv4 address of
/// the own host name, looked up anew), an empty MSG and an unset
/// MessageTime.
class TIdSysLogMessage {
public:
    static constexpr std::size_t kMaxTextLength = 1024;

    TIdSysLogMessage();
    virtual ~TIdSysLogMessage() = default;
    TIdSysLogMessage(const TIdSysLogMessage&) = delete;
    TIdSysLogMessage& operator=(const TIdSysLogMessage&) = delete;

    TIdSyslogPRI Pri() const { return pri_; }
    /// Values of 192 or more (and below 0) throw EInvalidSyslogMessage
    /// "Invalid syslog message: incorrect PRI number "<value>"" and change
    /// nothing; otherwise Facility and Severity follow the PRI.
    void SetPri(int value);

    TIdSyslogFacility Facility() const { return facility_; }
    void SetFacility(TIdSyslogFacility value);
    TIdSyslogSeverity Severity() const { return severity_; }
    void SetSeverity(TIdSyslogSeverity value);

    const std::string& Hostname() const { return hostname_; }
    /// A value containing a space throws EInvalidSyslogMessage and keeps
    /// the previous host name.
    void SetHostname(const std::string& value);

    TIdSysLogMsgPart& Msg() { return msg_; }
    const TIdSysLogMsgPart& Msg() const { return msg_; }

    const LocalDateTime& MessageTime() const { return messageTime_; }
    void SetMessageTime(const LocalDateTime& value) { messageTime_ = value; }

    /// Sets Pri from Facility and Severity.
    virtual void RecomputePri();
    /// "<PRI>" + header + " " + Msg.Text, cut to its first 1024 bytes;
    /// nothing appended, no byte changed.
    virtual std::string ComposeText();
    /// "Mmm dd hh:mm:ss host"; moves MessageTime to the present when its
    /// year is not the clock's current year.
    std::string ComposeHeader();

private:
    TIdSyslogPRI pri_ = 13;
    TIdSyslogFacility facility_ = sfUserLevel;
    TIdSyslogSeverity severity_ = slNotice;
    std::string hostname_;
    TIdSysLogMsgPart msg_;
    LocalDateTime messageTime_;
};

/// The RFC 3164 TIMESTAMP and HOSTNAME of a header: "Mmm dd hh:mm:ss host",
/// English month abbreviation whatever the locale, a day below 10 written
/// as a space and one digit.
std::string FormatSyslogHeader(const LocalDateTime& time, const std::string& host);

}  // namespace lumbrelle
