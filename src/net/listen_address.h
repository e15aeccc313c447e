#pragma once

#include <sys/socket.h>

#include <string>

#include "common/unique_fd.h"

namespace lumbrelle {

/// A socket address of either family, as the kernel fills it in.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;

    /// "127.0.0.1:514" or "[::1]:514".
    std::string Text() const;
    int Port() const;
};

/// The local address to listen on: a numeric IPv4 or IPv6 address
/// ("127.0.0.1", "::1", "::") or a host name, which is resolved and its
/// first address taken. Throws EIdSocketError with the resolver's code.
SocketAddress ResolveListenAddress(const std::string& host, int port);

/// A non-blocking, close-on-exec socket of the address's family bound to it
/// (type SOCK_DGRAM or SOCK_STREAM). On "::" it takes IPv4 too. A port in use
/// throws EIdCouldNotBindSocket, any other failure EIdSocketError.
UniqueFd OpenBoundSocket(const SocketAddress& address, int type);

/// The address a bound socket really has (the port the kernel chose for 0).
SocketAddress LocalAddressOf(int fd);

}  // namespace lumbrelle
