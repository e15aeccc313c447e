#include "net/udp_listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/exceptions.h"
#include "net/stack.h"

namespace lumbrelle {

namespace {

constexpr std::size_t kControlSlot = CMSG_SPACE(sizeof(std::uint32_t));

}  // namespace

UdpListener::UdpListener(const std::string& address, int port, int receiveBuffer)
    : fd_(OpenBoundSocket(ResolveListenAddress(address, port), SOCK_DGRAM)),
      buffer_(kBatch * kSlotSize),
      control_(kBatch * kControlSlot) {
    // SO_RCVBUFFORCE passes rmem_max when the process may (root, CAP_NET_ADMIN);
    // otherwise SO_RCVBUF gets as much as rmem_max allows.
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) !=
        0)
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The kernel then tells, with every datagram, how many it has dropped so far.
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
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
        messages[i].msg_hdr.msg_control = control_.data() + i * kControlSlot;
        messages[i].msg_hdr.msg_controllen = kControlSlot;
    }
    const int count = ::recvmmsg(fd_.get(), messages, kBatch, MSG_DONTWAIT, nullptr);
    if (count < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
        throw EIdSocketError(WsaCodeFromErrno(err));
    }
    for (int i = 0; i < count; ++i) {
        msghdr& header = messages[i].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t drops = 0;
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                kernelDrops_ = drops;
            }
        }
        from[i].length = header.msg_namelen;
        const std::size_t length = std::min<std::size_t>(messages[i].msg_len, kSlotSize);
        sink.OnDatagram({buffer_.data() + i * kSlotSize, length}, from[i],
                        (header.msg_flags & MSG_TRUNC) != 0);
    }
    return static_cast<std::size_t>(count);
}

}  // namespace lumbrelle
