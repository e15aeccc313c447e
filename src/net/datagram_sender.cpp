/*
 * Sends UDP datagrams from one unconnected socket to a fixed target, either one at a time or in
 * batches. The constructor makes the socket and may set a send time-out. Send retries interrupted
 * calls and turns a time-out or a short send into a NetError. SendBatch returns a count instead of
 * throwing, so the caller can hand the first unsent datagram to Send to learn the reason.
 */
#include "net/datagram_sender.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "net/error.h"

namespace lumbrelle {

DatagramSender::DatagramSender(const Endpoint& target, std::chrono::milliseconds timeout)
    : fd_(::socket(target.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0)), target_(target) {
    if (!fd_.valid()) throw NetError(errno, "a socket for " + target.Text());
    if (timeout > std::chrono::milliseconds::zero()) {
        // The time-out is split into whole seconds and a remainder in microseconds: 1500 ms gives
        // a timeval of 1 s and 500000 µs.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
        const timeval limit{static_cast<time_t>(seconds.count()),
                            static_cast<suseconds_t>(micros.count())};
        if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
            throw NetError(errno, "a socket for " + target.Text());
    }
}

void DatagramSender::Send(std::string_view datagram) {
    for (;;) {
        // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE. The target address goes with
        // each datagram because the socket is never connected.
        const ssize_t sent =
            ::sendto(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&target_.storage), target_.length);
        if (sent == -1) {
            const int error = errno;
            if (error == EINTR) continue;
            // SO_SNDTIMEO ran out: the send buffer stayed full.
            throw NetError(error == EAGAIN ? ETIMEDOUT : error, "send to " + target_.Text());
        }
        // A partial count is reported as EMSGSIZE, with both sizes given in the detail.
        if (static_cast<std::size_t>(sent) != datagram.size())
            throw NetError(EMSGSIZE, "send to " + target_.Text(),
                           "only " + std::to_string(sent) + " of " +
                               std::to_string(datagram.size()) + " bytes went out");
        return;
    }
}

std::size_t DatagramSender::SendBatch(const std::string_view* datagrams, std::size_t total) {
    constexpr std::size_t kMaxBatch = 64;
    mmsghdr headers[kMaxBatch];
    iovec pieces[kMaxBatch];
    std::size_t done = 0;
    while (done < total) {
        // Each chunk holds at most 64 datagrams, so 150 go out as 64, 64 and 22. Every header
        // points at the same target and at its own single iovec.
        const std::size_t count = std::min(kMaxBatch, total - done);
        for (std::size_t i = 0; i < count; ++i) {
            // iovec's base pointer is not const; sendmmsg only reads these bytes.
            pieces[i] = {const_cast<char*>(datagrams[done + i].data()), datagrams[done + i].size()};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &target_.storage;
            headers[i].msg_hdr.msg_namelen = target_.length;
            headers[i].msg_hdr.msg_iov = &pieces[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(fd_.get(), headers, static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (sent <= 0) {
            // An interruption before anything went out resends the same chunk. Any other error, or
            // a call that sent nothing, stops and returns the count so far.
            if (sent == -1 && errno == EINTR) continue;
            return done;
        }
        for (int i = 0; i < sent; ++i) {
            // msg_len is how much the kernel took for each message. The first short one ends the
            // batch at its index, as if it had failed.
            if (headers[i].msg_len != datagrams[done + static_cast<std::size_t>(i)].size())
                return done + static_cast<std::size_t>(i);
        }
        done += static_cast<std::size_t>(sent);
    }
    return done;
}

}  // namespace lumbrelle
