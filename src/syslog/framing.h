#pragma once

// Framing of syslog messages on a stream (RFC 6587): writing frames, and the
// lengths they take. FrameSplitter (frame_splitter.h) reads both framings
// back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrelle {

enum class Framing {
    /// The message followed by CR LF, as the window's TCP client writes it.
    /// A receiver splits at LF, so a message holding LF arrives in pieces.
    kLf,
    /// "LEN SP MSG": the decimal octet count, one space, the message. Any
    /// byte, LF included, arrives inside its message.
    kOctetCounting,
};

/// Appends one frame holding message.
void AppendFrame(std::string& out, std::string_view message, Framing framing);

/// Bytes on the wire for a message of messageLength bytes.
std::size_t FramedLength(std::size_t messageLength, Framing framing);

/// The message length whose frame is exactly frameLength bytes, or nothing
/// when no length gives that frame: an octet-counted frame of 12 bytes
/// would need a 10-byte message, whose count has two digits (13 bytes), or
/// a 9-byte one (11 bytes).
std::optional<std::size_t> MessageLengthForFrame(std::size_t frameLength, Framing framing);

}  // namespace lumbrelle
