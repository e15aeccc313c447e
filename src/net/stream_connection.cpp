#include "net/stream_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "common/stop.h"
#include "common/wait.h"
#include "net/connect.h"
#include "net/peer_state.h"

namespace lumbrelle {

namespace {

// Longest wait for a receiver that ended its stream to acknowledge or refuse
// the first write after it; past it the bytes count as sent, as on any
// connection whose receiver is slow to acknowledge. The window waits as long.
constexpr std::chrono::milliseconds kConfirmTimeout{1000};

std::string Seconds(std::chrono::milliseconds timeout) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", timeout.count() / 1000.0);
    return text;
}

}  // namespace

WriteTimeout::WriteTimeout(const std::string& peer, std::chrono::milliseconds timeout)
    : NetError(std::error_code(ETIMEDOUT, std::generic_category()), "write to " + peer,
               "the receiver took no data for " + Seconds(timeout) + " s") {}

StreamConnection::StreamConnection(std::vector<Endpoint> endpoints,
                                   std::chrono::milliseconds connectTimeout,
                                   std::chrono::milliseconds writeTimeout)
    : endpoints_(std::move(endpoints)),
      connectTimeout_(connectTimeout),
      writeTimeout_(writeTimeout) {}

void StreamConnection::Close() {
    if (!fd_.valid()) return;
    ::shutdown(fd_.get(), SHUT_WR);
    fd_.reset();
}

bool StreamConnection::EnsureConnected() {
    if (fd_.valid()) {
        // The headless sender reads nothing, so it asks here, before each
        // batch. A FIN keeps the connection (see the class comment); a reset
        // means the receiver is gone, and this batch goes on a new one. A
        // receiver that half-closed is asked too: it may reset later.
        const PeerCheck check = CheckPeer(fd_.get());
        if (check.state == PeerState::kFinished) peerFinished_ = true;
        if (check.state == PeerState::kReset) fd_.reset();
    }
    if (fd_.valid()) return false;
    Connect();
    return true;
}

void StreamConnection::Connect() {
    fd_.reset();
    peerFinished_ = false;
    peerReadsAfterFinish_ = false;
    fd_ = ConnectWithin(endpoints_, connectTimeout_, StopRequestedFd());
    peer_ = PeerAddressOf(fd_.get()).Text();
    ++connectCount_;
}

void StreamConnection::Fail(int error) {
    // The connection is gone: the next write connects anew.
    fd_.reset();
    throw NetError(error, "write to " + peer_);
}

void StreamConnection::Write(std::string_view bytes, std::size_t& written,
                             const std::function<bool(std::size_t)>& giveUp) {
    written = 0;
    if (!fd_.valid()) Connect();
    const bool confirm = peerFinished_ && !peerReadsAfterFinish_;
    if (!WriteAll(bytes, written, giveUp) || !confirm) return;
    switch (ConfirmAfterFinish(fd_.get(), Deadline::In(kConfirmTimeout), StopPressingFd())) {
        case Confirmation::kAcknowledged:
            peerReadsAfterFinish_ = true;
            return;
        case Confirmation::kUnknown:
            return;
        case Confirmation::kRefused:
            break;
    }
    // The receiver had closed: none of these bytes reached it. They go again,
    // whole, on a new connection.
    written = 0;
    Connect();
    WriteAll(bytes, written, giveUp);
}

bool StreamConnection::WriteAll(std::string_view bytes, std::size_t& written,
                                const std::function<bool(std::size_t)>& giveUp) {
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd_.get(), bytes.data() + written, bytes.size() - written,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n == 0 ? 0 : errno;
        if (n == -1 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR) Fail(error);
        // The send buffer is full: wait for room, for the time-out, or for a
        // stop. A requested stop lets the caller finish the message it is in.
        const Deadline deadline = Deadline::In(writeTimeout_);
        for (;;) {
            if (StopPressing()) return false;
            if (StopRequested() && giveUp && giveUp(written)) return false;
            const WaitResult result =
                WaitReady(fd_.get(), POLLOUT, deadline,
                          StopRequested() ? StopPressingFd() : StopRequestedFd());
            if (result == WaitResult::kReady) break;
            if (result == WaitResult::kTimedOut) throw WriteTimeout(peer_, writeTimeout_);
        }
    }
    return true;
}

}  // namespace lumbrelle
