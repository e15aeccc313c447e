#include "syslog/frame_splitter.h"

#include <cstring>

namespace lumbrelle {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A buffer this large is given back once it is empty (or trimmed), so one
// long message or one burst does not keep a quiet connection's memory high.
constexpr std::size_t kKeepCapacity = 64 * 1024;

// What the digits at the start of a frame say.
struct CountHeader {
    enum Kind { kNeedMore, kCounted, kNotCounted } kind = kNotCounted;
    std::uint64_t length = 0;    // saturates far above any limit
    std::size_t headerSize = 0;  // digits plus the blank
};

// A count header has at most this many digits (any 64-bit count fits);
// bounding it on its own, not by the frame limit, makes the verdict on a
// run of digits the same however the reads cut it.
constexpr std::size_t kMaxCountDigits = 20;

CountHeader ReadCountHeader(std::string_view data) {
    CountHeader header;
    std::size_t p = 0;
    while (p < data.size() && p <= kMaxCountDigits && IsDigit(data[p])) {
        if (header.length < (std::uint64_t{1} << 50))
            header.length = header.length * 10 + (data[p] - '0');
        ++p;
    }
    if (p == 0 || p > kMaxCountDigits) return header;
    if (p == data.size()) {
        header.kind = CountHeader::kNeedMore;
    } else if (data[p] == ' ') {
        header.kind = CountHeader::kCounted;
        header.headerSize = p + 1;
    }
    return header;
}

}  // namespace

std::string_view FramingName(Framing framing) {
    return framing == Framing::kOctetCounting ? "octet" : "lf";
}

std::string_view StripLineEnd(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

FrameSplitter::FrameSplitter(std::size_t maxFrame) : maxFrame_(maxFrame) {}

std::span<char> FrameSplitter::Writable(std::size_t atLeast) {
    if (failed_ && buffer_.size() > atLeast) buffer_ = {};
    if (buffer_.size() - end_ < atLeast && begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scanned_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < atLeast)
        buffer_.resize(std::max(end_ + atLeast, buffer_.size() * 2));
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameSplitter::Trim() {
    if (buffer_.size() <= kKeepCapacity || Buffered() > kKeepCapacity / 2) return;
    std::vector<char> smaller(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                              buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
    scanned_ -= std::min(scanned_, begin_);
    end_ -= begin_;
    begin_ = 0;
    buffer_ = std::move(smaller);
}

void FrameSplitter::Commit(std::size_t count, FrameSink& sink) {
    end_ += count;
    if (failed_) {
        // Past a broken frame boundary nothing is a message; keep none of it.
        begin_ = end_ = scanned_ = 0;
        return;
    }
    Split(sink);
}

void FrameSplitter::Feed(std::string_view data, FrameSink& sink) {
    if (data.empty()) return;
    const auto space = Writable(data.size());
    std::memcpy(space.data(), data.data(), data.size());
    Commit(data.size(), sink);
}

void FrameSplitter::Deliver(std::string_view text, Framing framing, bool truncated,
                            FrameSink& sink) {
    // A cut line keeps what its first maxFrame bytes hold, a CR included, so
    // the cut is the same whether the line's end was seen or not.
    if (!truncated) text = StripLineEnd(text);
    // A line is never handed out longer than the limit, whatever path found it.
    if (text.size() > maxFrame_) {
        text = text.substr(0, maxFrame_);
        truncated = true;
    }
    // Blank lines between messages (some senders end counted frames with a
    // newline too) are not messages.
    if (text.empty()) return;
    (framing == Framing::kOctetCounting ? octetFrames_ : lineFrames_)++;
    sink.OnFrame(text, framing, truncated);
}

void FrameSplitter::Fail(FrameSink& sink, const std::string& detail) {
    failed_ = true;
    begin_ = end_ = scanned_ = 0;
    buffer_ = {};
    sink.OnFramingError(detail);
}

void FrameSplitter::Split(FrameSink& sink) {
    const char* data = buffer_.data();
    while (!failed_ && begin_ < end_) {
        const std::string_view pending(data + begin_, end_ - begin_);
        if (skippingLine_) {
            const auto lf = pending.find('\n');
            if (lf == std::string_view::npos) {
                begin_ = scanned_ = end_;
                break;
            }
            begin_ += lf + 1;
            scanned_ = begin_;
            skippingLine_ = false;
            continue;
        }
        const CountHeader header = ReadCountHeader(pending);
        if (header.kind == CountHeader::kCounted) {
            if (header.length > maxFrame_) {
                Fail(sink, "octet count " + std::string(pending.substr(0, header.headerSize - 1)) +
                               " is above the limit of " + std::to_string(maxFrame_) + " bytes");
                return;
            }
            if (pending.size() - header.headerSize < header.length)
                break;  // the rest is on its way
            Deliver(pending.substr(header.headerSize, header.length), Framing::kOctetCounting,
                    false, sink);
            begin_ += header.headerSize + header.length;
            scanned_ = begin_;
            continue;
        }
        if (header.kind == CountHeader::kNeedMore) break;
        // An LF frame; the search resumes where the previous read left off.
        const std::size_t from = std::max(scanned_, begin_) - begin_;
        const void* lf = std::memchr(pending.data() + from, '\n', pending.size() - from);
        if (lf != nullptr) {
            const std::size_t length = static_cast<const char*>(lf) - pending.data();
            // A line over the limit is cut the same whether it came in one
            // read or in many.
            Deliver(pending.substr(0, length + 1), Framing::kLf, false, sink);
            begin_ += length + 1;
            scanned_ = begin_;
            continue;
        }
        scanned_ = end_;
        if (pending.size() > maxFrame_) {
            Deliver(pending.substr(0, maxFrame_), Framing::kLf, true, sink);
            begin_ = scanned_ = end_;
            skippingLine_ = true;
        }
        break;
    }
    if (begin_ == end_) {
        begin_ = end_ = scanned_ = 0;
        if (buffer_.size() > kKeepCapacity) buffer_ = {};
    }
}

void FrameSplitter::Finish(FrameSink& sink) {
    if (failed_ || skippingLine_ || begin_ == end_) {
        begin_ = end_ = scanned_ = 0;
        skippingLine_ = false;
        return;
    }
    const std::string_view pending(buffer_.data() + begin_, end_ - begin_);
    const CountHeader header = ReadCountHeader(pending);
    if (header.kind == CountHeader::kCounted) {
        Fail(sink, "connection closed after " + std::to_string(pending.size() - header.headerSize) +
                       " of the " + std::to_string(header.length) + " bytes of a counted frame");
        return;
    }
    // A last line without its LF is still a whole message.
    Deliver(pending, Framing::kLf, false, sink);
    begin_ = end_ = scanned_ = 0;
}

}  // namespace lumbrelle
