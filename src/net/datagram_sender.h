#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "net/endpoint.h"

namespace lumbrelle {

/// Sends datagrams to one endpoint from one socket of the endpoint's family,
/// kept for the sender's life (every datagram leaves from the same port).
/// Unconnected, as the window's client: an ICMP "port unreachable" from a
/// receiver that is not there is not reported, just as the window does not.
class DatagramSender {
public:
    /// Throws NetError when no socket can be made. A timeout above zero
    /// bounds how long one send may block on a full send buffer.
    explicit DatagramSender(const Endpoint& target,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

    /// One datagram. Throws NetError in the system's words ("send to
    /// 127.0.0.1:514: Message too long").
    void Send(std::string_view datagram);

    /// Sends datagrams in order with one sendmmsg call per up to 64; returns
    /// how many were sent before the first failure, leaving the failure for
    /// Send to report when the caller retries that one.
    std::size_t SendBatch(const std::string_view* datagrams, std::size_t count);

    int Handle() const { return fd_.get(); }

private:
    UniqueFd fd_;
    Endpoint target_;
};

}  // namespace lumbrelle
