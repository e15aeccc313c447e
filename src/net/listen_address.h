#pragma once

#include <sys/socket.h>

#include <string>

#include "common/unique_fd.h"
#include "net/endpoint.h"

namespace lumbrelle {

/// A listener's address is an endpoint like any other.
using SocketAddress = Endpoint;

/// The local address to listen on: a numeric IPv4 or IPv6 address
/// ("127.0.0.1", "::1", "::") or a host name, which is resolved and its
/// first address taken. Throws ResolveError naming the host.
SocketAddress ResolveListenAddress(const std::string& host, int port);

/// A non-blocking, close-on-exec socket of the address's family bound to it
/// (type SOCK_DGRAM or SOCK_STREAM). On "::" it takes IPv4 too. Throws
/// NetError "<context>: <reason>" ("--tcp 127.0.0.1:514: Address already in
/// use"); context defaults to the address.
UniqueFd OpenBoundSocket(const SocketAddress& address, int type, const std::string& context = {});

}  // namespace lumbrelle
