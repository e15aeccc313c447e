/*
 * Turns each received message into a display line and a JSON line, and writes them in batches to
 * the show stream and the --jsonl file. MessageOutput::Write appends ShowLine and JsonLine text to
 * two buffers. Once either buffer reaches kFlushAt, or whenever the caller calls Flush, both
 * buffers go out through WriteAllOrStop. Every shown field passes through AppendEscaped, which
 * writes control characters and invalid UTF-8 as \xNN. The first failed write is kept in error_,
 * and after it Write and Flush take nothing more; a write given up for the stop or the idle limit
 * drops its lines without an error.
 */
#include "cli/receiver/message_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "syslog/codes.h"

namespace lumbrelle {

namespace {

// Buffers are handed to the system once they hold this much.
constexpr std::size_t kFlushAt = 64 * 1024;

// An empty field shows as "-", so the space-separated fields of a show line keep their places.
void AppendField(std::string& out, std::string_view field) {
    if (field.empty()) {
        out += '-';
    } else {
        AppendEscaped(out, field);
    }
}

std::string TimeOfDay(std::int64_t us) {
    // Example: 3723000456 us gives 3723 seconds for localtime_r and the fraction 456, printed as
    // ".000456".
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // "HH:MM:SS.ffffff" is 15 characters plus the NUL, well within 32.
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(us % 1000000));
    return text;
}

std::string PeerText(const ReceivedMessage& m) {
    // A peer already given as text (a RELP address, a --read input) wins over the address object;
    // "?" when neither is known.
    if (!m.peerText.empty()) return std::string(m.peerText);
    return m.peer != nullptr ? m.peer->Text() : "?";
}

// What one write may hand a pipe or terminal once poll says it has room:
// up to PIPE_BUF a pipe takes whole, so that write does not block.
constexpr std::size_t kBlockingChunk = PIPE_BUF;

}  // namespace

std::string PriorityName(int facility, int severity) {
    return PriorityKeywords(facility, severity);
}

namespace {

// Example: byte 0x1b gives high nibble 1 and low nibble 11, so "\x1b".
void AppendHex(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

// The length of the valid UTF-8 sequence at the start of text, 0 when it
// does not start with one (a stray continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, a sequence cut short).
std::size_t Utf8Length(std::string_view text) {
    // at(0) needs a non-empty view; AppendEscaped only calls this with i below the size.
    const auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    // The second byte's range narrows for E0 (no overlong three-byte form), ED (no surrogate), F0
    // (no overlong four-byte form) and F4 (nothing above U+10FFFF). Leads C0, C1, F5 to FF and
    // bare continuation bytes reach the final else.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // The size is checked before at(1), so a sequence cut short at the end of the view is never
    // read past.
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xbf) return 0;
    return length;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            out += text[i++];
            continue;
        }
        // What is left of ASCII here is the C0 controls and DEL.
        if (byte < 0x80) {
            AppendHex(out, byte);
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(text.substr(i));
        // U+0080 to U+009F are C1 controls (CSI among them): a terminal
        // acts on them as on ESC sequences.
        const bool c1 =
            length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        // An invalid lead escapes just its own byte and scanning resumes at the next one, so a
        // valid sequence right after it is still kept. A C1 character escapes both of its bytes:
        // U+009B (c2 9b) becomes "\xc2\x9b".
        if (length == 0 || c1) {
            for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
                AppendHex(out, static_cast<unsigned char>(text[i + k]));
            i += std::max<std::size_t>(length, 1);
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
}

// Needs m.parsed set. Field order: time, transport or "read", peer, then either "raw" and the
// text, or priority, format, timestamp, host, app and the text after ": ".
std::string ShowLine(const ReceivedMessage& m) {
    std::string line = TimeOfDay(m.receivedUs);
    line += ' ';
    line += m.read ? "read" : TransportName(m.transport);
    line += ' ';
    line += PeerText(m);
    line += ' ';
    const ParsedSyslog& p = *m.parsed;
    if (p.format == SyslogFormat::kUnparsed) {
        line += "raw ";
        AppendEscaped(line, p.text);
    } else {
        line += PriorityName(p.facility, p.severity);
        line += ' ';
        line += SyslogFormatName(p.format);
        line += ' ';
        AppendField(line, p.timestamp);
        line += ' ';
        AppendField(line, p.hostname);
        line += ' ';
        AppendField(line, p.appName);
        // The process id sits directly after the app name, as in "app[42]", and only when there is
        // one.
        if (!p.procId.empty()) {
            line += '[';
            AppendEscaped(line, p.procId);
            line += ']';
        }
        // Message id and structured data exist only in RFC 5424, so RFC 3164 lines go without
        // them.
        if (p.format == SyslogFormat::kRfc5424) {
            line += ' ';
            AppendField(line, p.msgId);
            line += ' ';
            AppendField(line, p.structuredData);
        }
        line += ": ";
        AppendEscaped(line, p.text);
    }
    if (m.truncated) line += " [truncated]";
    return line;
}

// ordered_json keeps the keys in insertion order, so every line lists them the same way. "mark" is
// an object for a found mark, the string "malformed" for a bad one, and absent otherwise.
std::string JsonLine(const ReceivedMessage& m) {
    const ParsedSyslog& p = *m.parsed;
    nlohmann::ordered_json j;
    j["received_us"] = m.receivedUs;
    j["transport"] = m.read ? "read" : TransportName(m.transport);
    j["peer"] = PeerText(m);
    j["format"] = SyslogFormatName(p.format);
    if (p.format != SyslogFormat::kUnparsed) {
        j["pri"] = p.pri;
        j["facility"] = p.facility;
        j["severity"] = p.severity;
        if (p.format == SyslogFormat::kRfc5424) j["version"] = p.version;
        j["timestamp"] = p.timestamp;
        j["hostname"] = p.hostname;
        j["app_name"] = p.appName;
        j["procid"] = p.procId;
        if (p.format == SyslogFormat::kRfc5424) {
            j["msgid"] = p.msgId;
            j["structured_data"] = p.structuredData;
        } else {
            j["tag"] = p.tag;
        }
    }
    j["text"] = p.text;
    if (m.truncated) j["truncated"] = true;
    if (m.mark != nullptr && m.mark->kind == MarkScan::kFound) {
        j["mark"] = {{"run", FormatRunId(m.mark->mark.run)},
                     {"seq", m.mark->mark.seq},
                     {"time_us", m.mark->mark.timeUs}};
        if (m.mark->mark.lagUs) j["mark"]["lag_us"] = *m.mark->mark.lagUs;
    } else if (m.mark != nullptr && m.mark->kind == MarkScan::kMalformed) {
        j["mark"] = "malformed";
    }
    // Indent -1 keeps the object on one line; the replace handler writes U+FFFD for invalid UTF-8
    // instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Regular files skip poll and take each write whole. Other outputs are polled first, and the wait
// ends as soon as the stop descriptor is readable or the idle limit passes, unless fd has room.
int WriteAllOrStop(int fd, std::string_view data, int stopFd, int idleLimitMs) {
    struct stat about {};
    // A file on disk never makes a writer wait for room.
    const bool file = ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
    while (!data.empty()) {
        if (!file) {
            pollfd wait[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
            // The stop descriptor is polled only when it is >= 0. idleLimitMs of -1 waits without
            // limit; 0 gives up at once when fd has no room.
            const int ready = ::poll(wait, stopFd >= 0 ? 2 : 1, idleLimitMs);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (ready == 0) return ECANCELED;
            // While the output takes lines, they are written, stop or not.
            if (wait[0].revents == 0) return ECANCELED;
        }
        // Capped at PIPE_BUF for pipes and terminals, so a write that follows POLLOUT on a
        // blocking descriptor does not stall.
        const ssize_t n =
            ::write(fd, data.data(), file ? data.size() : std::min(data.size(), kBlockingChunk));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        // A partial write advances the view, and the rest goes round the loop again.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

MessageOutput::MessageOutput(bool show, std::FILE* out, const std::string& jsonlPath)
    : show_(show), out_(out), jsonlPath_(jsonlPath) {
    if (!jsonlPath.empty()) {
        // O_TRUNC empties an existing file; the 0666 mode is narrowed by the umask.
        jsonl_.reset(::open(jsonlPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!jsonl_) throw std::runtime_error("--jsonl " + jsonlPath + ": " + std::strerror(errno));
    }
}

MessageOutput::~MessageOutput() {
    // The result is dropped: a failure this late has no caller to report to.
    Flush();
}

bool MessageOutput::Write(const ReceivedMessage& message) {
    // After the first failure nothing more is buffered.
    if (!error_.empty()) return false;
    if (show_) {
        showBuffer_ += ShowLine(message);
        showBuffer_ += '\n';
    }
    if (jsonl_) {
        jsonlBuffer_ += JsonLine(message);
        jsonlBuffer_ += '\n';
    }
    // Either buffer reaching 64 KiB flushes both of them.
    if (showBuffer_.size() >= kFlushAt || jsonlBuffer_.size() >= kFlushAt) return Flush();
    return true;
}

bool MessageOutput::Flush() {
    if (!error_.empty()) return false;
    int failed = 0;
    // fflush first, so bytes the FILE still holds reach the descriptor before the buffer written
    // to it directly.
    if (show_ && !showBuffer_.empty()) {
        // Whatever the stream holds of its own goes first.
        failed = std::fflush(out_) == 0
                     ? WriteAllOrStop(::fileno(out_), showBuffer_, stopFd_, idleLimitMs_)
                     : errno;
        // ECANCELED sets no error: the buffered lines are simply dropped.
        if (failed != 0 && failed != ECANCELED)
            error_ = std::string(out_ == stdout ? "standard output" : "the message lines") + ": " +
                     std::strerror(failed);
    }
    // The JSONL file is skipped once the show stream has failed, keeping the first error.
    if (error_.empty() && jsonl_ && !jsonlBuffer_.empty()) {
        failed = WriteAllOrStop(jsonl_.get(), jsonlBuffer_, stopFd_, idleLimitMs_);
        if (failed != 0 && failed != ECANCELED)
            error_ = "--jsonl " + jsonlPath_ + ": " + std::strerror(failed);
    }
    // Both buffers are emptied whether they were written, cancelled or failed.
    showBuffer_.clear();
    jsonlBuffer_.clear();
    return error_.empty();
}

}  // namespace lumbrelle
