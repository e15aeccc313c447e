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

    /// The next waiting connection, or none when nothing waits. When the
    /// process is out of descriptors the connection is accepted and closed at
    /// once (counted in Refused()), so it does not stay in the queue and wake
    /// the caller forever. Other failures throw EIdSocketError.
    std::optional<AcceptedConnection> Accept();

    /// Connections closed at once for want of descriptors.
    std::uint64_t Refused() const { return refused_; }

private:
    UniqueFd fd_;
    UniqueFd spare_;  // given up to accept-and-close when descriptors run out
    std::uint64_t refused_ = 0;
};

}  // namespace lumbrelle
