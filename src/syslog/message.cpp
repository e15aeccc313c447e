#include "syslog/message.h"

#include <string_view>

#include "common/int_conversion.h"
#include "common/local_address.h"

namespace lumbrelle {

namespace {

// English abbreviations whatever the user's locale: RFC 3164 fixes them.
constexpr std::string_view kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void AppendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + (value / 10) % 10);
    out += static_cast<char>('0' + value % 10);
}

std::string_view TagOf(std::string_view text, bool& hasTag) {
    const std::size_t colon = TagColonOf(text);
    hasTag = colon != std::string_view::npos;
    return hasTag ? text.substr(0, colon) : std::string_view{};
}

}  // namespace

std::size_t TagColonOf(std::string_view text) {
    // A colon in front is not a tag: nothing stands before it to name one.
    const std::size_t colon = text.find(':');
    return colon == 0 ? std::string_view::npos : colon;
}

std::string TIdSysLogMsgPart::Process() const {
    bool hasTag = false;
    const std::string_view tag = TagOf(text_, hasTag);
    return std::string(tag.substr(0, tag.find('[')));
}

int TIdSysLogMsgPart::PID() const {
    bool hasTag = false;
    const std::string_view tag = TagOf(text_, hasTag);
    const auto open = tag.find('[');
    if (open == std::string_view::npos) return -1;
    const auto close = tag.find(']', open + 1);
    const std::string_view inner = tag.substr(
        open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    if (inner.empty()) return -1;
    const auto value = ParseInteger(inner);
    if (!value) throw EConvertError("'" + std::string(inner) + "' is not a valid integer value");
    return *value;
}

std::string TIdSysLogMsgPart::Content() const {
    bool hasTag = false;
    TagOf(text_, hasTag);
    return hasTag ? text_.substr(TagColonOf(text_) + 1) : text_;
}

void TIdSysLogMsgPart::SetContent(const std::string& value) {
    std::string text = Process();
    text += pidAvailable_ ? "[" + std::to_string(PID()) + "]:" : ":";
    text += value;
    text_ = std::move(text);
}

TIdSysLogMessage::TIdSysLogMessage() : hostname_(CurrentLocalAddress().Address()) {}

void TIdSysLogMessage::SetPri(int value) {
    if (value < 0 || value >= 192) {
        throw EInvalidSyslogMessage("Invalid syslog message: incorrect PRI number \"" +
                                    std::to_string(value) + "\"");
    }
    if (value == pri_) return;
    pri_ = static_cast<TIdSyslogPRI>(value);
    facility_ = FacilityFromCode(value / 8);
    severity_ = SeverityFromCode(value % 8);
}

void TIdSysLogMessage::SetFacility(TIdSyslogFacility value) {
    if (value == facility_) return;
    facility_ = value;
    RecomputePri();
}

void TIdSysLogMessage::SetSeverity(TIdSyslogSeverity value) {
    if (value == severity_) return;
    severity_ = value;
    RecomputePri();
}

void TIdSysLogMessage::SetHostname(const std::string& value) {
    // RFC 3164 ends the HOSTNAME field at the first space, so a host name
    // with one would shift every later field.
    if (value.find(' ') != std::string::npos) {
        throw EInvalidSyslogMessage(
            "Invalid host name. A SYSLOG host name cannot contain any space (\"" + value + "\")+");
    }
    hostname_ = value;
}

void TIdSysLogMessage::RecomputePri() {
    SetPri(FacilityCode(facility_) * 8 + SeverityCode(severity_));
}

std::string TIdSysLogMessage::ComposeHeader() {
    // The year is not on the wire; a stamp from another year is replaced by
    // the present so the receiver does not date the message a year off.
    if (CurrentClock().Now().year != messageTime_.year) messageTime_ = CurrentClock().Now();
    return FormatSyslogHeader(messageTime_, hostname_);
}

std::string TIdSysLogMessage::ComposeText() {
    std::string text;
    text.reserve(24 + hostname_.size() + msg_.Text().size());
    text += '<';
    text += std::to_string(pri_);
    text += '>';
    text += ComposeHeader();
    text += ' ';
    text += msg_.Text();
    // RFC 3164 limits a datagram to 1024 bytes; the end of the text goes.
    if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
    return text;
}

std::string FormatSyslogHeader(const LocalDateTime& time, const std::string& host) {
    std::string header;
    header.reserve(16 + host.size());
    header += kMonthAbbrev[static_cast<unsigned>(time.month - 1) % 12];
    header += ' ';
    // RFC 3164's TIMESTAMP has a fixed width: a one-digit day is padded
    // with a space, not a zero.
    if (time.day >= 10) {
        header += std::to_string(time.day);
    } else {
        header += ' ';
        header += static_cast<char>('0' + time.day);
    }
    header += ' ';
    AppendTwoDigits(header, time.hour);
    header += ':';
    AppendTwoDigits(header, time.minute);
    header += ':';
    AppendTwoDigits(header, time.second);
    header += ' ';
    header += host;
    return header;
}

}  // namespace lumbrelle
