#pragma once

// Targets of the headless programs: a host name, an IPv4 or IPv6 address,
// with an optional port ("host:port", "[v6]:port"). The address family
// follows what the target resolves to.

#include <sys/socket.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrelle {

/// A target text that is not a host, "host:port" or "[v6]:port".
class EBadTarget : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

/// A target split into host and port, not resolved.
struct TargetSpec {
    std::string host;
    std::optional<int> port;  ///< 1..65535 when given
};

/// "host", "host:514", "192.0.2.1:514", "::1", "[::1]:514", "[::1]". A text
/// with two or more colons and no brackets is an IPv6 address without a
/// port. Throws EBadTarget for an empty host, a port that is not 1..65535,
/// or an unclosed bracket.
TargetSpec ParseTarget(std::string_view text);

/// One resolved address and port.
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family() const { return address.ss_family; }
    /// "127.0.0.1:514" or "[::1]:514".
    std::string Text() const;
};

/// Resolves host for a socket of socketType (SOCK_DGRAM or SOCK_STREAM), both
/// families, in the resolver's order. "LOCALHOST" in any letter case is
/// 127.0.0.1 without a lookup, as the window's clients take it; an address
/// literal is used without a lookup. A failure throws EIdSocketError with
/// the resolver's code (11001 "Host not found.").
std::vector<Endpoint> ResolveEndpoints(const std::string& host, int port, int socketType);

}  // namespace lumbrelle
