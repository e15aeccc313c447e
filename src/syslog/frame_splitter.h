#pragma once

// Splitting a syslog TCP stream into messages (RFC 6587). Two framings share
// the same port in practice, so each frame is judged by how it starts:
//   octet counting   "LEN SP MSG"   LEN decimal, MSG exactly LEN bytes
//   LF               "MSG LF"       a trailing CR is stripped
// A frame that starts with a digit is read as octet counted once the digits
// are followed by a blank; digits followed by anything else make it an LF
// frame. Syslog messages start with "<PRI>", so no real LF frame is misread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/framing.h"

namespace lumbrelle {

/// "octet" or "lf".
std::string_view FramingName(Framing framing);

/// Receives what a FrameSplitter finds. A frame's text points into the
/// splitter's buffer and is valid only during the call.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    /// One message. `truncated` marks an LF line longer than the limit: its
    /// first maxFrame bytes arrive here, the rest of the line is skipped.
    virtual void OnFrame(std::string_view text, Framing framing, bool truncated) = 0;
    /// The stream cannot be split any further (an octet count above the
    /// limit, or the connection ended inside a counted frame). `detail` is a
    /// sentence for the user. Nothing more is delivered after it.
    virtual void OnFramingError(const std::string& detail) = 0;
};

/// Splits one connection's byte stream. Bytes are received straight into the
/// splitter's own buffer (Writable, then Commit), and frames are handed out
/// as views into it, so a message is never copied on its way to the sink;
/// only the unfinished tail of a read moves, and only when space runs out.
class FrameSplitter {
public:
    /// Largest frame taken whole; a larger octet count is refused before
    /// anything is allocated for it.
    static constexpr std::size_t kDefaultMaxFrame = 2 * 1024 * 1024;

    explicit FrameSplitter(std::size_t maxFrame = kDefaultMaxFrame);

    /// Space for at least `atLeast` bytes after what is buffered. Ask for
    /// little on a quiet connection: the buffer is what a connection costs.
    std::span<char> Writable(std::size_t atLeast = 64 * 1024);
    /// `count` bytes were written into Writable(); delivers every complete frame.
    void Commit(std::size_t count, FrameSink& sink);
    /// Convenience for tests and fuzzing: copies data in and commits it.
    void Feed(std::string_view data, FrameSink& sink);
    /// The connection ended: an unterminated LF line is delivered as a frame,
    /// a counted frame cut short is reported as a framing error.
    void Finish(FrameSink& sink);

    /// Gives back buffer memory beyond what the unfinished frame needs, when
    /// the buffer is large (for a connection that went quiet after a burst).
    void Trim();

    /// True after a framing error: the rest of the stream is ignored.
    bool Failed() const { return failed_; }
    /// Bytes held for an unfinished frame.
    std::size_t Buffered() const { return end_ - begin_; }
    /// Memory the buffer holds.
    std::size_t Capacity() const { return buffer_.size(); }
    /// Frames delivered with each framing so far.
    std::uint64_t OctetFrames() const { return octetFrames_; }
    std::uint64_t LineFrames() const { return lineFrames_; }

private:
    void Split(FrameSink& sink);
    void Fail(FrameSink& sink, const std::string& detail);
    void Deliver(std::string_view text, Framing framing, bool truncated, FrameSink& sink);

    std::size_t maxFrame_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;      // first byte not yet consumed
    std::size_t end_ = 0;        // one past the last byte received
    std::size_t scanned_ = 0;    // LF search resumes here (absolute index)
    bool skippingLine_ = false;  // inside the rest of an over-long LF line
    bool failed_ = false;
    std::uint64_t octetFrames_ = 0;
    std::uint64_t lineFrames_ = 0;
};

/// Removes one trailing LF and then one trailing CR ("text\r\n" -> "text").
std::string_view StripLineEnd(std::string_view text);

}  // namespace lumbrelle
