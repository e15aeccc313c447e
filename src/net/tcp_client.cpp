#include "net/tcp_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/exceptions.h"
#include "common/unique_fd.h"
#include "net/connect.h"
#include "net/error.h"
#include "net/peer_state.h"

namespace lumbrelle {

namespace {

bool SetNonBlocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return false;
    return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != -1;
}

}  // namespace

/// Performs the connect of one OpenConnection so that its caller can give up
/// at the time-out. Closing a socket from another thread does not end a
/// blocked connect() on Linux, so the connect is non-blocking and the thread
/// waits in poll() on the socket and on a cancel descriptor; the caller
/// cancels through the descriptor. Destroying the object cancels and joins:
/// no thread or descriptor outlives it.
class TIdConnectThread {
public:
    explicit TIdConnectThread(TIdSocketHandle& binding)
        : binding_(binding), cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        CheckSocketResult(cancelFd_.get());
        thread_ = std::thread([this] { Execute(); });
    }

    ~TIdConnectThread() {
        Cancel();
        if (thread_.joinable()) thread_.join();
    }

    TIdConnectThread(const TIdConnectThread&) = delete;
    TIdConnectThread& operator=(const TIdConnectThread&) = delete;

    /// Waits until the thread finished or timeoutMs passed (<= 0: no
    /// limit); returns whether it finished. Returns as soon as it does.
    bool WaitFor(int timeoutMs) {
        std::unique_lock lock(mutex_);
        if (timeoutMs <= 0) {
            finishedChanged_.wait(lock, [this] { return finished_; });
            return true;
        }
        return finishedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [this] { return finished_; });
    }

    void Cancel() {
        const std::uint64_t one = 1;
        // A full counter cannot happen here; the write is best effort.
        [[maybe_unused]] const ssize_t written = ::write(cancelFd_.get(), &one, sizeof one);
    }

    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    /// Empty while nothing failed; read after Join.
    const std::string& FailureText() const { return failureText_; }

private:
    void Execute() {
        try {
            Connect();
        } catch (const std::exception& e) {
            failureText_ = e.what();
        }
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finishedChanged_.notify_all();
    }

    void Connect() {
        const int fd = binding_.Handle();
        Endpoint peer;
        auto& in = reinterpret_cast<sockaddr_in&>(peer.storage);
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<std::uint16_t>(binding_.PeerPort() & 0xFFFF));
        const auto address = AddressToBytes(binding_.PeerIP());
        std::memcpy(&in.sin_addr, address.data(), 4);
        peer.length = sizeof in;

        // The caller's time-out runs on its own thread; this wait ends only
        // when the connect does or the caller gives up through the cancel
        // descriptor. The window shows its own texts: the socket error
        // number of the cause, a connection to itself included (refused).
        try {
            ConnectSocket(fd, peer, Deadline(), cancelFd_.get());
        } catch (const ConnectError& e) {
            if (e.Stopped()) return;  // the caller gave up
            errno = e.code().value();
            CheckSocketResult(-1);
        }
        // Writes block until the platform has accepted the bytes.
        if (!SetNonBlocking(fd, false)) CheckSocketResult(-1);
        binding_.UpdateBindingLocal();
        binding_.UpdateBindingPeer();
    }

    TIdSocketHandle& binding_;
    UniqueFd cancelFd_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool finished_ = false;
    std::string failureText_;
};

TIdTCPClient::TIdTCPClient() = default;

TIdTCPClient::~TIdTCPClient() {
    DropSocket();
    ioHandler_.reset();
}

void TIdTCPClient::DropSocket() {
    if (!ioHandler_) return;
    closedGracefully_ = true;
    peerErrorPending_ = false;
    peerFinished_ = false;
    peerReadsAfterFinish_ = false;
    ioHandler_->Binding().CloseSocket();
}

void TIdTCPClient::DiscardIncoming(int fd) {
    switch (const PeerCheck check = CheckPeer(fd); check.state) {
        case PeerState::kOpen:
            return;
        case PeerState::kFinished:
            // A full close and a half-close (shutdown of its sending side,
            // still reading) look the same from here; the next write tells
            // them apart.
            peerFinished_ = true;
            return;
        case PeerState::kReset:
            // Reading consumed the error, so a later read would give 0 and
            // pass for an orderly end. Unlike the headless stream, which
            // leaves such a connection before its next batch, the window
            // reports the reset to the user: the next write fails with
            // EPIPE, that is 10054. Stop asking until then.
            peerErrorPending_ = true;
            return;
    }
}

void TIdTCPClient::CheckForDisconnect(bool raiseIfClosed, bool askSocket) {
    if (!ioHandler_) return;
    TIdSocketHandle& binding = ioHandler_->Binding();
    if (askSocket && !closedGracefully_ && !peerErrorPending_ && !peerFinished_ &&
        binding.HandleAllocated()) {
        DiscardIncoming(binding.Handle());
    }
    bool closed;
    if (closedGracefully_) {
        if (binding.HandleAllocated()) {
            DropSocket();
            if (OnDisconnected) OnDisconnected();
        }
        closed = true;
    } else {
        closed = !binding.HandleAllocated();
    }
    if (closed && raiseIfClosed) throw EIdConnClosedGracefully();
}

void TIdTCPClient::ConfirmDelivery() {
    const int fd = ioHandler_->Binding().Handle();
    switch (
        ConfirmAfterFinish(fd, Deadline::In(std::chrono::milliseconds(kConfirmTimeoutMs)), -1)) {
        case Confirmation::kAcknowledged:
            peerReadsAfterFinish_ = true;
            return;
        case Confirmation::kRefused:
            closedGracefully_ = true;
            CheckForDisconnect(true, false);
            return;
        case Confirmation::kUnknown:
            return;
    }
}

bool TIdTCPClient::IsConnected() {
    CheckForDisconnect(false, true);
    return ioHandler_ && ioHandler_->Binding().HandleAllocated();
}

void TIdTCPClient::OpenConnection(int timeoutMs) {
    if (!ioHandler_) {
        ioHandler_ = std::make_unique<TIdIOHandlerSocket>();
    } else if (ioHandler_->Binding().HandleAllocated()) {
        throw EIdAlreadyConnected();
    }
    try {
        TIdSocketHandle& binding = ioHandler_->Binding();
        binding.Reset();
        closedGracefully_ = false;
        peerErrorPending_ = false;
        peerFinished_ = false;
        peerReadsAfterFinish_ = false;
        binding.AllocateSocket(kSocketTypeStream);
        binding.Bind(boundIp_, boundPort_);
        binding.UpdateBindingLocal();
        // Resolution runs here, on the calling thread, outside the time-out.
        binding.SetPeer(LookupHost(host_), port_);
        ConnectWithTimeout(timeoutMs);
        if (OnConnected) OnConnected();
    } catch (...) {
        DropSocket();
        throw;
    }
}

void TIdTCPClient::ConnectWithTimeout(int timeoutMs) {
    TIdSocketHandle& binding = ioHandler_->Binding();
    TIdConnectThread thread(binding);
    if (!thread.WaitFor(timeoutMs)) {
        thread.Cancel();
        thread.Join();
        binding.CloseSocket();
        throw EIdConnectTimeout();
    }
    thread.Join();
    if (!thread.FailureText().empty()) throw EIdConnectException(thread.FailureText());
}

void TIdTCPClient::SendLine(const std::string& text) {
    std::string line;
    line.reserve(text.size() + 2);
    line += text;
    line += "\r\n";
    CheckForDisconnect(true, true);
    if (!IsConnected()) throw EIdNotConnected();
    const bool confirm = peerFinished_ && !peerReadsAfterFinish_;
    WriteBytes(line.data(), line.size());
    if (confirm) ConfirmDelivery();
}

void TIdTCPClient::WriteBytes(const char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const int fd = ioHandler_->Binding().Handle();
        // MSG_NOSIGNAL: writing to a connection the peer has closed must
        // give EPIPE, never a SIGPIPE that ends the program.
        const ssize_t n = ::send(fd, data + done, count - done, MSG_NOSIGNAL);
        const int savedErrno = errno;
        if (n == -1 && savedErrno == EINTR) continue;  // nothing was written
        closedGracefully_ = n == 0;
        // After a write the socket is not asked again: bytes the platform
        // accepted count as sent.
        CheckForDisconnect(true, false);
        if (n == -1) {
            const int code = WsaCodeFromErrno(savedErrno);
            if (code == wsa::kECONNABORTED || code == wsa::kECONNRESET || code == wsa::kESHUTDOWN) {
                DropSocket();
            }
            CheckSocketError(code);
        }
        done += static_cast<std::size_t>(n);
    }
}

void TIdTCPClient::CloseConnection() {
    DropSocket();
    ioHandler_.reset();
    if (OnDisconnected) OnDisconnected();
}

}  // namespace lumbrelle
