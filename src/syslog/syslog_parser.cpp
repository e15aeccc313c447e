#include "syslog/syslog_parser.h"

#include <array>

#include "syslog/rfc5424_grammar.h"

namespace lumbrelle {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A little cursor over the message; every read leaves it unchanged on failure.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    std::string_view Rest() const { return text_.substr(at_); }
    bool AtEnd() const { return at_ >= text_.size(); }
    char Peek(std::size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    bool Take(char c) {
        if (Peek() != c || AtEnd()) return false;
        ++at_;
        return true;
    }
    void Skip(std::size_t n) { at_ += n; }
    std::size_t Position() const { return at_; }
    void Reset(std::size_t position) { at_ = position; }
    std::string_view Slice(std::size_t from) const { return text_.substr(from, at_ - from); }

    // One to three decimal digits, as PRIVAL and VERSION are written.
    bool Number(int& value) {
        value = 0;
        int digits = 0;
        while (digits < 3 && IsDigit(Peek())) {
            value = value * 10 + (Peek() - '0');
            ++at_;
            ++digits;
        }
        return digits > 0;
    }

    // 1..maxLength printable characters up to a blank or the end.
    bool Word(std::size_t maxLength, std::string_view& word) {
        std::size_t end = at_;
        while (end < text_.size() && IsPrintUsAscii(text_[end])) ++end;
        if (end == at_ || end - at_ > maxLength) return false;
        word = text_.substr(at_, end - at_);
        at_ = end;
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// "<PRI>" with PRI 0..191 in one to three digits.
bool ReadPri(Cursor& in, int& pri) {
    const std::size_t start = in.Position();
    int value = 0;
    if (!in.Take('<') || !in.Number(value) || value > 191 || !in.Take('>')) {
        in.Reset(start);
        return false;
    }
    pri = value;
    return true;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!IsDigit(text[i])) return false;
    return true;
}

// RFC 3339 as RFC 5424 allows it: 2026-12-12T10:00:00[.ffffff](Z|+hh:mm).
// Returns its length at the start of text, 0 when there is none. RFC 5424
// requires the offset; senders of RFC 3164 messages often leave it out, and
// their local time is then all there is to show.
std::size_t Rfc3339Length(std::string_view text, bool offsetRequired) {
    if (!Digits(text, 0, 4) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2) ||
        text[7] != '-' || !Digits(text, 8, 2) || text[10] != 'T' || !Digits(text, 11, 2) ||
        text[13] != ':' || !Digits(text, 14, 2) || text[16] != ':' || !Digits(text, 17, 2))
        return 0;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        std::size_t digits = 0;
        while (at + 1 + digits < text.size() && IsDigit(text[at + 1 + digits])) ++digits;
        if (digits == 0 || digits > 6) return 0;
        at += 1 + digits;
    }
    if (at < text.size() && text[at] == 'Z') return at + 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-') && Digits(text, at + 1, 2) &&
        at + 3 < text.size() && text[at + 3] == ':' && Digits(text, at + 4, 2))
        return at + 6;
    return offsetRequired ? 0 : at;
}

// RFC 3164's "Mmm dd hh:mm:ss", the day padded with a blank.
bool IsBsdTimestamp(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() < 15) return false;
    bool month = false;
    for (const auto m : kMonths) month = month || text.substr(0, 3) == m;
    return month && text[3] == ' ' && (text[4] == ' ' || IsDigit(text[4])) && IsDigit(text[5]) &&
           text[6] == ' ' && Digits(text, 7, 2) && text[9] == ':' && Digits(text, 10, 2) &&
           text[12] == ':' && Digits(text, 13, 2);
}

// An SD-NAME, 1..32 long. A receiver takes any well-formed name: which IDs
// a sender may use is the sender's rule, and a message is read as it came.
bool ReadSdName(Cursor& in) {
    std::size_t length = 0;
    while (!in.AtEnd() && IsSdNameChar(in.Peek())) {
        in.Skip(1);
        if (++length > kMaxSdName) return false;
    }
    return length > 0;
}

// One or more "[ID name="value" ...]" elements; inside a value, a backslash
// escapes the next character.
bool ReadStructuredData(Cursor& in) {
    bool any = false;
    while (in.Take('[')) {
        if (!ReadSdName(in)) return false;
        while (in.Take(' ')) {
            if (!ReadSdName(in) || !in.Take('=') || !in.Take('"')) return false;
            for (;;) {
                if (in.AtEnd()) return false;
                const char c = in.Peek();
                if (c == '"') {
                    in.Skip(1);
                    break;
                }
                if (c == '\\' && in.Rest().size() < 2) return false;
                in.Skip(c == '\\' ? 2 : 1);
            }
        }
        if (!in.Take(']')) return false;
        any = true;
    }
    return any;
}

std::string_view NilToEmpty(std::string_view field) {
    return field == "-" ? std::string_view{} : field;
}

std::string_view WithoutBom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

bool ParseRfc5424Header(Cursor& in, ParsedSyslog& out) {
    // VERSION: a non-zero digit and at most two more.
    int version = 0;
    if (in.Peek() < '1' || in.Peek() > '9' || !in.Number(version) || !in.Take(' ')) return false;
    std::string_view timestamp;
    if (in.Take('-')) {
        timestamp = {};
    } else {
        const std::size_t length = Rfc3339Length(in.Rest(), true);
        if (length == 0) return false;
        timestamp = in.Rest().substr(0, length);
        in.Skip(length);
    }
    std::string_view host, app, proc, msgId;
    if (!in.Take(' ') || !in.Word(kMaxHostname, host) || !in.Take(' ') ||
        !in.Word(kMaxAppName, app) || !in.Take(' ') || !in.Word(kMaxProcId, proc) ||
        !in.Take(' ') || !in.Word(kMaxMsgId, msgId) || !in.Take(' '))
        return false;
    const std::size_t sdStart = in.Position();
    std::string_view sd;
    if (in.Take('-')) {
        sd = {};
    } else {
        if (!ReadStructuredData(in)) return false;
        sd = in.Slice(sdStart);
    }
    if (!in.AtEnd() && !in.Take(' ')) return false;
    out.format = SyslogFormat::kRfc5424;
    out.version = version;
    out.timestamp = timestamp;
    out.hostname = NilToEmpty(host);
    out.appName = NilToEmpty(app);
    out.procId = NilToEmpty(proc);
    out.msgId = NilToEmpty(msgId);
    out.structuredData = sd;
    out.text = WithoutBom(in.Rest());
    return true;
}

// A character of an RFC 3164 tag's name. RFC 3164 allows letters and digits
// only, but daemons name themselves "postfix/smtpd" or "systemd-logind", and
// a receiver shows what they sent; '[' opens the pid, ':' ends the tag.
bool IsTagChar(char c) {
    return IsPrintUsAscii(c) && c != ':' && c != '[' && c != ']';
}

// RFC 3164 TAG: a name of up to 48 characters (the APP-NAME it becomes), an
// optional "[pid]", then a colon. After a full header the colon may be
// missing, as many senders leave it out: the tag then ends at the first
// character that cannot be in it, and a blank must follow it. Without a
// header, only "name[pid]:" is a tag, so that plain text stays text.
void ParseTag(std::string_view content, bool afterHeader, ParsedSyslog& out) {
    out.text = content;
    std::size_t at = 0;
    while (at < content.size() && at <= kMaxAppName && IsTagChar(content[at])) ++at;
    if (at == 0 || at > kMaxAppName) return;
    const std::string_view name = content.substr(0, at);
    std::string_view pid;
    if (at < content.size() && content[at] == '[') {
        const auto close = content.find(']', at + 1);
        if (close == std::string_view::npos || close - at - 1 > kMaxProcId) return;
        pid = content.substr(at + 1, close - at - 1);
        at = close + 1;
    }
    std::size_t textStart = 0;
    if (at < content.size() && content[at] == ':') {
        ++at;
        textStart = at < content.size() && content[at] == ' ' ? at + 1 : at;
    } else if (afterHeader && at < content.size() && content[at] == ' ') {
        textStart = at + 1;
    } else {
        return;
    }
    out.tag = content.substr(0, at);
    out.appName = name;
    out.procId = pid;
    out.text = content.substr(textStart);
}

void ParseRfc3164(std::string_view rest, ParsedSyslog& out) {
    out.format = SyslogFormat::kRfc3164;
    std::size_t stampLength = IsBsdTimestamp(rest) ? 15 : Rfc3339Length(rest, false);
    if (stampLength == 0 || rest.size() == stampLength || rest[stampLength] != ' ') {
        // No header: RFC 3164 reads all of it as content.
        ParseTag(rest, false, out);
        return;
    }
    out.timestamp = rest.substr(0, stampLength);
    rest.remove_prefix(stampLength + 1);
    std::size_t hostEnd = 0;
    while (hostEnd < rest.size() && IsPrintUsAscii(rest[hostEnd])) ++hostEnd;
    const std::string_view host = rest.substr(0, hostEnd);
    // Senders that write to a local socket leave the host out, and relays
    // pass such lines on: a word ending in one colon is their tag ("prog:",
    // "prog[1]:"), not a host name. An IPv6 address may end in "::".
    if (host.size() >= 2 && host.back() == ':' && host[host.size() - 2] != ':') {
        ParseTag(rest, true, out);
        return;
    }
    out.hostname = host;
    rest.remove_prefix(hostEnd);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    ParseTag(rest, true, out);
}

}  // namespace

std::string_view SyslogFormatName(SyslogFormat format) {
    switch (format) {
        case SyslogFormat::kRfc5424:
            return "rfc5424";
        case SyslogFormat::kRfc3164:
            return "rfc3164";
        case SyslogFormat::kUnparsed:
            break;
    }
    return "raw";
}

ParsedSyslog ParseSyslog(std::string_view message) {
    ParsedSyslog out;
    Cursor in(message);
    int pri = -1;
    if (!ReadPri(in, pri)) {
        out.text = message;
        return out;
    }
    out.pri = pri;
    out.facility = pri / 8;
    out.severity = pri % 8;
    const std::size_t afterPri = in.Position();
    if (ParseRfc5424Header(in, out)) return out;
    // A version-like start that is not followed by a valid header is text.
    out.version = 0;
    ParseRfc3164(message.substr(afterPri), out);
    return out;
}

}  // namespace lumbrelle
