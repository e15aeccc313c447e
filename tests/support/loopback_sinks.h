#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace lumbrelle::test {

/// A free port on 127.0.0.1 for `type` (SOCK_STREAM or SOCK_DGRAM), below the
/// kernel's ephemeral range. A port the kernel hands out (bind to port 0) is
/// in that range, and while a receiver is stopped for a restart test, any
/// other test's outgoing connection may be given it as its local port; the
/// receiver then cannot bind it again. Ports below the range are never
/// handed out that way.
int FreeLoopbackPort(int type);

using namespace std::chrono_literals;

/// A UDP socket on a loopback address and a free port that records what
/// arrives. Bind to "127.255.255.255" to receive loopback broadcasts.
class UdpSink {
public:
    struct Datagram {
        std::string bytes;
        std::string fromAddress;
        int fromPort = 0;
    };

    explicit UdpSink(const std::string& bindAddress = "127.0.0.1");
    UdpSink(const UdpSink&) = delete;
    UdpSink& operator=(const UdpSink&) = delete;

    int Port() const { return port_; }
    int Handle() const { return fd_.get(); }
    /// The next datagram, or nothing when none arrives within timeout.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout = 2s);
    /// Every datagram already waiting, without waiting for more.
    std::vector<Datagram> Drain();

private:
    UniqueFd fd_;
    int port_ = 0;
};

/// A TCP port on 127.0.0.1 with nothing listening: a connect is refused.
/// The port stays reserved (bound, not listening) while the object lives.
class RefusingPort {
public:
    RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }

private:
    UniqueFd fd_;
    int port_ = 0;
};

/// A TCP listener on 127.0.0.1 and a free port that does nothing by itself:
/// the kernel completes connections, and the owner accepts them (or never
/// does, which looks like a receiver that never answers).
class QuietListener {
public:
    QuietListener();
    QuietListener(const QuietListener&) = delete;
    QuietListener& operator=(const QuietListener&) = delete;
    int Port() const { return port_; }
    /// The next connection, blocking until one arrives.
    UniqueFd Accept() const;

private:
    UniqueFd fd_;
    int port_ = 0;
};

/// A listener on 127.0.0.1 whose accept queue is full and never drained, so
/// a further connect never completes (the kernel drops its SYNs).
class FullBacklogListener {
public:
    FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;
    int Port() const { return port_; }

private:
    UniqueFd listener_;
    int port_ = 0;
    std::vector<UniqueFd> fillers_;
};

/// A TCP server on 127.0.0.1 and a free port that accepts every connection
/// and records the bytes each one delivers; it writes only when told to.
/// Closing or resetting its connections is done on its own thread, on
/// request.
class TcpLineServer {
public:
    /// kHalfClose shuts down the server's sending direction right after
    /// each accept and goes on reading, as some receivers do.
    enum class OnAccept { kKeepOpen, kHalfClose };

    explicit TcpLineServer(OnAccept onAccept = OnAccept::kKeepOpen);
    ~TcpLineServer();
    TcpLineServer(const TcpLineServer&) = delete;
    TcpLineServer& operator=(const TcpLineServer&) = delete;

    int Port() const { return port_; }

    /// Number of connections accepted so far.
    int ConnectionCount() const;
    bool WaitForConnections(int count, std::chrono::milliseconds timeout = 2s) const;
    /// Every byte connection `index` (0-based, in accept order) delivered.
    std::string Received(int index) const;
    /// Complete lines (ended by LF; the LF removed, a CR before it kept)
    /// of every connection, in order, with the index of their connection.
    std::vector<std::pair<int, std::string>> Lines() const;
    bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout = 2s) const;
    /// Whether connection `index` has seen its peer close (end of stream).
    bool PeerClosed(int index) const;
    bool WaitForPeerClosed(int index, std::chrono::milliseconds timeout = 2s) const;

    /// Orderly close (FIN) of every open connection; returns once done.
    void CloseConnections();
    /// Abortive close (RST, linger 0) of every open connection.
    void ResetConnections();
    /// Writes bytes to every open connection, then closes it (FIN).
    void SayThenClose(const std::string& bytes);

private:
    enum class Command { kNone, kClose, kReset, kSayThenClose, kStop };
    struct Connection {
        UniqueFd fd;
        std::string received;
        bool peerClosed = false;
    };
    void Run();
    void RunCommand(Command command);

    UniqueFd listener_;
    UniqueFd wakeFd_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Connection> connections_;
    Command command_ = Command::kNone;
    std::string said_;
    OnAccept onAccept_;
    std::thread thread_;
};

}  // namespace lumbrelle::test
