/*
 * Connects a TCP socket within one deadline shared by every address tried. ConnectSocket handles
 * one address: a non-blocking connect, a wait for writability or a stop, SO_ERROR for the outcome,
 * then a check that the socket did not join itself. ConnectWithin makes a socket for each endpoint
 * and passes it to ConnectSocket with the same deadline. It moves on to the next endpoint only
 * after an error that belongs to that address alone.
 */
#include "net/connect.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/error.h"

namespace lumbrelle {

namespace {

[[noreturn]] void Fail(int error, const Endpoint& endpoint) {
    throw ConnectError(error, "connect to " + endpoint.Text());
}

}  // namespace

void ConnectSocket(int fd, const Endpoint& endpoint, const Deadline& deadline, int stopFd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) Fail(errno, endpoint);
    if (::connect(fd, endpoint.get(), endpoint.length) == -1) {
        const int started = errno;
        // A non-blocking connect answers EINPROGRESS and goes on in the
        // background; a signal may interrupt it the same way.
        if (started != EINPROGRESS && started != EINTR) Fail(started, endpoint);
        // The wait uses the caller's deadline, so in ConnectWithin a later address gets only the
        // time the earlier ones left.
        switch (WaitReady(fd, POLLOUT, deadline, stopFd)) {
            case WaitResult::kReady:
                break;
            case WaitResult::kTimedOut:
                Fail(ETIMEDOUT, endpoint);
            case WaitResult::kStopped:
                Fail(ECANCELED, endpoint);
        }
        // Writable means the connect ended; SO_ERROR tells how.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == -1) error = errno;
        if (error != 0) Fail(error, endpoint);
    }
    // Reached after an immediate success as well as after the wait, so the self-connection check
    // covers both paths.
    Endpoint local;
    Endpoint peer;
    if (::getsockname(fd, local.get(), &local.length) == -1) Fail(errno, endpoint);
    if (::getpeername(fd, peer.get(), &peer.length) == -1) Fail(errno, endpoint);
    if (local.SameAs(peer)) Fail(ECONNREFUSED, endpoint);
}

UniqueFd ConnectWithin(const std::vector<Endpoint>& endpoints, std::chrono::milliseconds timeout,
                       int stopFd) {
    // The deadline is taken once for the whole list. With two endpoints and a 3000 ms time-out, a
    // first address that fails after 1000 ms leaves the second 2000 ms.
    const Deadline deadline = Deadline::In(timeout);
    if (endpoints.empty()) throw ConnectError(EDESTADDRREQ, "connect");
    for (std::size_t i = 0;; ++i) {
        const Endpoint& endpoint = endpoints[i];
        UniqueFd fd(::socket(endpoint.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        try {
            if (!fd) Fail(errno, endpoint);
            ConnectSocket(fd.get(), endpoint, deadline, stopFd);
            return fd;
        } catch (const ConnectError& e) {
            // The time-out and a stop are the whole call's, not this address's.
            const bool last = i + 1 == endpoints.size();
            // Any other failure, such as refused or unreachable, ends this pass with its fd and
            // tries the next endpoint, so the error thrown is the last endpoint's.
            if (last || e.Stopped() || e.code() == std::errc::timed_out) throw;
        }
    }
}

}  // namespace lumbrelle
