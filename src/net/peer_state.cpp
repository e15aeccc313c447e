#include "net/peer_state.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

namespace lumbrelle {

PeerCheck CheckPeer(int fd) {
    // A reset first: once the peer's FIN was read, a read keeps answering
    // end of stream and never reports a reset that came after it. poll does.
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return {PeerState::kReset, error != 0 ? error : EPIPE};
    }
    char buffer[4096];
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return {PeerState::kFinished, 0};
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        return {PeerState::kReset, error};
    }
    return {};
}

Confirmation ConfirmAfterFinish(int fd, const Deadline& deadline, int stopFd) {
    for (;;) {
        // No events asked: poll reports only an error or a hang-up, which is
        // what a reset leaves on the socket.
        pollfd p{fd, 0, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0)
            return Confirmation::kRefused;
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0)
            return Confirmation::kAcknowledged;
        if (deadline.Passed()) return Confirmation::kUnknown;
        // The acknowledgement raises no poll event of its own: look again
        // every millisecond, or sooner on a stop.
        pollfd wait[2] = {{fd, 0, 0}, {stopFd, POLLIN, 0}};
        if (::poll(wait, stopFd >= 0 ? 2 : 1, 1) > 0 && (wait[1].revents & POLLIN) != 0)
            return Confirmation::kUnknown;
    }
}

}  // namespace lumbrelle
