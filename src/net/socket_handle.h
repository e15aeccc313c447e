#pragma once

#include <string>

#include "common/unique_fd.h"

namespace lumbrelle {

/// One platform socket with its local and peer address and port. Owns the
/// socket: destroying the handle closes it (shutdown of the sending
/// direction, then close). Used by the UDP client and the TCP client.
class TIdSocketHandle {
public:
    TIdSocketHandle() = default;
    /// Closes the socket the layer's way (CloseSocket).
    ~TIdSocketHandle() { CloseSocket(); }
    TIdSocketHandle(const TIdSocketHandle&) = delete;
    TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

    /// Creates an IPv4 socket (1 stream, 2 datagram); closes any previous
    /// one first. Throws EIdInvalidSocket.
    void AllocateSocket(int type, int protocol = 0);
    /// True while a socket is allocated.
    bool HandleAllocated() const { return handle_.valid(); }
    /// The platform socket, -1 when none.
    int Handle() const { return handle_.get(); }
    /// Closes the socket if allocated; results are not examined.
    void CloseSocket();
    /// Closes the socket and clears the local and peer addresses.
    void Reset();

    /// Binds to ip ("" = any) and the low 16 bits of port. 10048 throws
    /// EIdCouldNotBindSocket, other failures EIdSocketError.
    void Bind(const std::string& ip, int port);
    /// Reads the local address and port back from the socket.
    void UpdateBindingLocal();
    /// Reads the peer address and port back from the socket.
    void UpdateBindingPeer();
    /// Records the peer to connect to (ip must be a dotted quad).
    void SetPeer(const std::string& ip, int port);

    const std::string& IP() const { return ip_; }
    int Port() const { return port_; }
    const std::string& PeerIP() const { return peerIp_; }
    int PeerPort() const { return peerPort_; }

private:
    UniqueFd handle_;
    std::string ip_;
    int port_ = 0;
    std::string peerIp_;
    int peerPort_ = 0;
};

}  // namespace lumbrelle
