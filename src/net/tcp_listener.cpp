#include "net/tcp_listener.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/exceptions.h"
#include "net/stack.h"

namespace lumbrelle {

namespace {

UniqueFd OpenSpare() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

TcpListener::TcpListener(const std::string& address, int port)
    : fd_(OpenBoundSocket(ResolveListenAddress(address, port), SOCK_STREAM)), spare_(OpenSpare()) {
    if (::listen(fd_.get(), SOMAXCONN) != 0) throw EIdSocketError(WsaCodeFromErrno(errno));
}

std::optional<AcceptedConnection> TcpListener::Accept() {
    for (;;) {
        AcceptedConnection connection;
        auto* peer = reinterpret_cast<sockaddr*>(&connection.peer.storage);
        connection.fd.reset(
            ::accept4(fd_.get(), peer, &connection.peer.length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (connection.fd) return connection;
        const int err = errno;
        switch (err) {
            case EAGAIN:
#if EAGAIN != EWOULDBLOCK
            case EWOULDBLOCK:
#endif
                return std::nullopt;
            // The peer gave up before we took it, or a signal came: try the next.
            case ECONNABORTED:
            case EINTR:
            case EPROTO:
                continue;
            case EMFILE:
            case ENFILE:
                // Level-triggered readiness would report this connection
                // again and again; free one descriptor to take it off the
                // queue and close it.
                if (!spare_) return std::nullopt;
                spare_.reset();
                {
                    const UniqueFd dropped(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                    if (dropped) ++refused_;
                }
                spare_ = OpenSpare();
                continue;
            default:
                throw EIdSocketError(WsaCodeFromErrno(err));
        }
    }
}

}  // namespace lumbrelle
