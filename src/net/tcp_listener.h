#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "net/listen_address.h"

namespace lumbrelle {

/// One accepted connection: its non-blocking descriptor and the peer.
struct AcceptedConnection {
    UniqueFd fd;
    SocketAddress peer;
};

/// A bound, listening, non-blocking TCP socket.
class TcpListener {
public:
    /// Binds and listens. Throws like OpenBoundSocket.
    TcpListener(const std::string& address, int port);

    int Fd() const { return fd_.get(); }
    SocketAddress Local() const { return LocalAddressOf(fd_.get()); }

    /// The next waiting connection, or none. None also when the process is
    /// out of descriptors: then one waiting connection is taken with a
    /// spare descriptor and reset at once (counted in Refused()), so its
    /// sender learns it was not served; and when not even the spare is
    /// left, Starved() is true and the caller should stop watching the
    /// queue for a moment. Either way it returns, so the caller's loop
    /// keeps serving what it has. Other failures throw NetError.
    std::optional<AcceptedConnection> Accept();

    /// Connections reset at once for want of descriptors.
    std::uint64_t Refused() const { return refused_; }
    /// The last Accept met the descriptor limit with no spare to refuse with.
    bool Starved() const { return starved_; }

private:
    UniqueFd fd_;
    UniqueFd spare_;  // given up to accept-and-reset when descriptors run out
    std::uint64_t refused_ = 0;
    bool starved_ = false;
};

}  // namespace lumbrelle
