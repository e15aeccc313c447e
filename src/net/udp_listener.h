#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "net/listen_address.h"

namespace lumbrelle {

/// Receives what a UdpListener reads.
class DatagramSink {
public:
    virtual ~DatagramSink() = default;
    /// One datagram; `data` points into the listener's buffer and is valid
    /// only during the call. `truncated` when it was larger than the buffer.
    virtual void OnDatagram(std::string_view data, const SocketAddress& from, bool truncated) = 0;
};

/// A bound UDP socket read in batches with recvmmsg: one system call for up
/// to kBatch datagrams, each into its own 64 KiB slot, so no datagram is cut.
class UdpListener {
public:
    static constexpr std::size_t kBatch = 64;
    static constexpr std::size_t kSlotSize = 65536;
    /// What the listener asks for as receive buffer: loopback bursts of
    /// 100,000 msg/s outrun a reader for milliseconds at a time.
    static constexpr int kWantedReceiveBuffer = 32 * 1024 * 1024;

    /// Binds a non-blocking socket to address:port and asks for a large
    /// receive buffer. Throws like OpenBoundSocket.
    UdpListener(const std::string& address, int port, int receiveBuffer = kWantedReceiveBuffer);

    int Fd() const { return fd_.get(); }
    SocketAddress Local() const { return LocalAddressOf(fd_.get()); }
    /// The receive buffer the kernel granted (it caps a request at
    /// net.core.rmem_max unless the process may override that).
    int ReceiveBuffer() const;

    /// Reads what is waiting, at most one batch; returns how many datagrams
    /// were handed to the sink (0 when none was waiting). A failure other
    /// than "nothing waiting" throws NetError.
    std::size_t ReceiveBatch(DatagramSink& sink);

    /// Datagrams the kernel dropped for want of buffer space since the
    /// socket was opened, as it reports them.
    std::uint64_t KernelDrops() const;

private:
    UniqueFd fd_;
    std::vector<char> buffer_;
};

}  // namespace lumbrelle
