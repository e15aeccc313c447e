#pragma once

// Addresses of the headless programs: targets to send to and addresses to
// listen on, a host name, an IPv4 or IPv6 address, with an optional port
// ("host:port", "[v6]:port"). One resolver and one "localhost" rule serve
// both, so a target is resolved once per run and reads the same everywhere.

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

/// One socket address of either family, resolved or as the kernel filled it
/// in (length starts at the whole storage, for getsockname and recvfrom).
struct Endpoint {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    /// "127.0.0.1:514" or "[::1]:514"; "?" for no address.
    std::string Text() const;
    /// The address alone: "127.0.0.1" or "::1".
    std::string HostText() const;
    int Port() const;
    /// Same family, address and port.
    bool SameAs(const Endpoint& other) const;
};

/// "127.0.0.1:514" or "[::1]:514" from a numeric address text and a port,
/// without a lookup; "host:514" for a name.
std::string HostPortText(const std::string& host, int port);

/// True for an IPv4 or IPv6 address literal.
bool IsAddressLiteral(const std::string& host);

/// An IPv4 or IPv6 address literal and a port as an endpoint, without a
/// lookup (a peer's address as a library hands it over as text); nothing
/// when the text is not an address.
std::optional<Endpoint> NumericEndpoint(const std::string& address, int port);

/// What the addresses are for: a socket that connects or sends, or one that
/// binds (a host of "" or "::" means every local address).
enum class ResolveFor { kConnect, kListen };

/// Resolves host for a socket of socketType (SOCK_DGRAM or SOCK_STREAM),
/// both families, in the resolver's order. "LOCALHOST" in any letter case is
/// 127.0.0.1 without a lookup, as the window's clients take it; an address
/// literal is used without a lookup. Throws ResolveError in the resolver's
/// words, naming the host ("no-such.invalid: Name or service not known").
std::vector<Endpoint> ResolveEndpoints(const std::string& host, int port, int socketType,
                                       ResolveFor purpose = ResolveFor::kConnect);

/// The address a socket is bound to, or its peer. Throw NetError.
Endpoint LocalAddressOf(int fd);
Endpoint PeerAddressOf(int fd);

}  // namespace lumbrelle
