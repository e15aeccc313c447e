#include "net/tcp_listener.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "net/error.h"

namespace lumbrelle {

namespace {

UniqueFd OpenSpare() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// A reset rather than an orderly close: the sender's next write fails, so
// it cannot take what it wrote into this connection for delivered.
void Reset(const UniqueFd& fd) {
    const linger now{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

}  // namespace

TcpListener::TcpListener(const std::string& address, int port)
    : fd_(OpenBoundSocket(ResolveListenAddress(address, port), SOCK_STREAM)), spare_(OpenSpare()) {
    if (::listen(fd_.get(), SOMAXCONN) != 0) throw NetError(errno, "listen on " + Local().Text());
}

std::optional<AcceptedConnection> TcpListener::Accept() {
    starved_ = false;
    // Bounded: a flood of connections that give up before they are taken
    // must not keep the caller from its other work.
    for (int attempt = 0; attempt < 64; ++attempt) {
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
            case ENFILE: {
                // The kernel says this before it looks at the queue, so the
                // queue may well be empty. Level-triggered readiness would
                // report a waiting connection again and again: free the
                // spare to take it off the queue, reset it, and return.
                if (!spare_) spare_ = OpenSpare();
                if (!spare_) {
                    starved_ = true;
                    return std::nullopt;
                }
                spare_.reset();
                const UniqueFd dropped(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (dropped) {
                    Reset(dropped);
                    ++refused_;
                }
                spare_ = OpenSpare();
                return std::nullopt;
            }
            default:
                throw NetError(err, "accept on " + Local().Text());
        }
    }
    return std::nullopt;
}

}  // namespace lumbrelle
