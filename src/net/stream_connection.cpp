#include "net/stream_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "common/schedule.h"
#include "net/stack.h"

namespace lumbrelle {

namespace {

std::string WriteTimeoutText(int timeoutMs) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutMs / 1000.0);
    return std::string("Write timed out: the receiver took no data for ") + seconds + " s.";
}

}  // namespace

EIdWriteTimeout::EIdWriteTimeout(int timeoutMs) : EIdException(WriteTimeoutText(timeoutMs)) {}

StreamConnection::StreamConnection(std::vector<Endpoint> endpoints, int connectTimeoutMs,
                                   int writeTimeoutMs)
    : endpoints_(std::move(endpoints)),
      connectTimeoutMs_(connectTimeoutMs),
      writeTimeoutMs_(writeTimeoutMs) {}

void StreamConnection::Close() {
    if (!fd_.valid()) return;
    ::shutdown(fd_.get(), SHUT_WR);
    fd_.reset();
}

bool StreamConnection::IsConnected() {
    if (!fd_.valid()) return false;
    // Nothing else reads this connection, so a receiver's FIN would go
    // unnoticed until a write fails, and what was written after it would
    // count as sent though lost; and it would wait behind any bytes the
    // receiver sent first. Read and drop without blocking, bounded so a
    // receiver that streams cannot hold the sender here. An end of stream or
    // a reset drops the connection; the next write connects anew (a receiver
    // that only half-closed gets the rest on the new connection).
    char buffer[4096];
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == -1 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            fd_.reset();
            return false;
        }
        break;
    }
    return true;
}

bool StreamConnection::EnsureConnected() {
    if (IsConnected()) return false;
    std::exception_ptr failure;
    for (const Endpoint& endpoint : endpoints_) {
        try {
            ConnectTo(endpoint);
            ++connectCount_;
            return true;
        } catch (const EIdException&) {
            failure = std::current_exception();
        }
    }
    std::rethrow_exception(failure);
}

void StreamConnection::ConnectTo(const Endpoint& endpoint) {
    UniqueFd fd(::socket(endpoint.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) throw EIdInvalidSocket();
    const auto fail = [](int error) {
        throw EIdConnectException(SocketErrorText(WsaCodeFromErrno(error)));
    };
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint.storage),
                  endpoint.length) == -1) {
        // A non-blocking connect answers EINPROGRESS and goes on in the
        // background; poll for writability against the deadline.
        if (errno != EINPROGRESS && errno != EINTR) fail(errno);
        const std::int64_t deadline = MonotonicNs() + std::int64_t{connectTimeoutMs_} * 1000000;
        for (;;) {
            const std::int64_t left = (deadline - MonotonicNs()) / 1000000;
            if (left <= 0) throw EIdConnectTimeout();
            pollfd pfd{fd.get(), POLLOUT, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(left));
            if (ready > 0) break;
            if (ready == -1 && errno != EINTR) fail(errno);
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == -1) fail(errno);
        if (error != 0) fail(error);
    }
    fd_ = std::move(fd);
}

void StreamConnection::Write(std::string_view bytes, std::size_t& written,
                             const std::function<bool(std::size_t)>& giveUp) {
    written = 0;
    if (!fd_.valid()) throw EIdConnClosedGracefully();
    std::int64_t lastProgress = MonotonicNs();
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd_.get(), bytes.data() + written, bytes.size() - written,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            lastProgress = MonotonicNs();
            continue;
        }
        const int savedErrno = n == 0 ? 0 : errno;
        if (n == -1 && savedErrno != EAGAIN && savedErrno != EWOULDBLOCK && savedErrno != EINTR) {
            const int code = WsaCodeFromErrno(savedErrno);
            // The connection is gone: the next write connects anew.
            if (code == wsa::kECONNABORTED || code == wsa::kECONNRESET || code == wsa::kESHUTDOWN ||
                code == wsa::kENOTCONN)
                fd_.reset();
            throw EIdSocketError(code);
        }
        if (n == -1 && savedErrno == EINTR) {
            if (giveUp && giveUp(written)) return;
            continue;
        }
        // The send buffer is full: wait for room in slices, so an interrupt
        // or the time-out is noticed.
        pollfd pfd{fd_.get(), POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, 100);
        if (ready == -1 && errno != EINTR) CheckSocketResult(-1);
        if (ready <= 0) {
            if (giveUp && giveUp(written)) return;
            if (writeTimeoutMs_ > 0 &&
                MonotonicNs() - lastProgress >= std::int64_t{writeTimeoutMs_} * 1000000) {
                throw EIdWriteTimeout(writeTimeoutMs_);
            }
        }
    }
}

}  // namespace lumbrelle
