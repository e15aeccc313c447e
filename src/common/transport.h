#pragma once

// The transports both headless programs speak, under one set of names: the
// sender's --json and the listener's --show, --jsonl and report use the same
// words, so a script can match one program's output against the other's.

#include <optional>
#include <string_view>

namespace lumbrelle {

enum class Transport { kUdp, kTcp, kTls, kRelp, kRelpTls };

/// "udp", "tcp", "tls", "relp", "relp-tls".
std::string_view TransportName(Transport transport);

/// The transport a name stands for (exact, lower case), or nothing.
std::optional<Transport> ParseTransport(std::string_view name);

/// A connection carrying a byte stream (everything but UDP).
constexpr bool IsStream(Transport t) {
    return t != Transport::kUdp;
}

/// Encrypted with TLS (RFC 5425, or RELP over TLS).
constexpr bool UsesTls(Transport t) {
    return t == Transport::kTls || t == Transport::kRelpTls;
}

/// Acknowledged by the receiver message by message (RELP, with or without TLS).
constexpr bool IsRelp(Transport t) {
    return t == Transport::kRelp || t == Transport::kRelpTls;
}

}  // namespace lumbrelle
