#include "net/udp_listener.h"

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/error.h"

namespace lumbrelle {

UdpListener::UdpListener(const std::string& address, int port, int receiveBuffer)
    : fd_(OpenBoundSocket(ResolveListenAddress(address, port), SOCK_DGRAM)),
      buffer_(kBatch * kSlotSize) {
    // SO_RCVBUFFORCE passes rmem_max when the process may (root, CAP_NET_ADMIN);
    // otherwise SO_RCVBUF gets as much as rmem_max allows.
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) !=
        0)
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
}

std::uint64_t UdpListener::KernelDrops() const {
    // The socket's own count, asked when wanted. The count a datagram can
    // carry (SO_RXQ_OVFL) is the one as it stood when that datagram came,
    // so drops after the last one read would never show.
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof info[0])
        return 0;
    return info[SK_MEMINFO_DROPS];
}

int UdpListener::ReceiveBuffer() const {
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

std::size_t UdpListener::ReceiveBatch(DatagramSink& sink) {
    mmsghdr messages[kBatch];
    iovec slots[kBatch];
    SocketAddress from[kBatch];
    std::memset(messages, 0, sizeof messages);
    for (std::size_t i = 0; i < kBatch; ++i) {
        slots[i] = {buffer_.data() + i * kSlotSize, kSlotSize};
        messages[i].msg_hdr.msg_iov = &slots[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &from[i].storage;
        messages[i].msg_hdr.msg_namelen = sizeof from[i].storage;
    }
    const int count = ::recvmmsg(fd_.get(), messages, kBatch, MSG_DONTWAIT, nullptr);
    if (count < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
        throw NetError(err, "receive on " + Local().Text());
    }
    for (int i = 0; i < count; ++i) {
        msghdr& header = messages[i].msg_hdr;
        from[i].length = header.msg_namelen;
        const std::size_t length = std::min<std::size_t>(messages[i].msg_len, kSlotSize);
        sink.OnDatagram({buffer_.data() + i * kSlotSize, length}, from[i],
                        (header.msg_flags & MSG_TRUNC) != 0);
    }
    return static_cast<std::size_t>(count);
}

}  // namespace lumbrelle
