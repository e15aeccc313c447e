#pragma once

// Small loopback peers for the window's tests: a datagram sink and a TCP
// server that accepts and reads on the test's own thread (the kernel finishes
// the handshake while the window's thread is still inside its connect).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumbrelle::testing_peers {

inline sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline int BoundSocket(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind");
    return fd;
}

inline int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

inline bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

class UdpSink {
public:
    UdpSink() : fd_(BoundSocket(SOCK_DGRAM)) {}
    ~UdpSink() { ::close(fd_); }
    UdpSink(const UdpSink&) = delete;
    UdpSink& operator=(const UdpSink&) = delete;

    int Port() const { return PortOf(fd_); }
    int Fd() const { return fd_; }

    // The next datagram, or nothing within the time-out.
    std::optional<std::string> Receive(int timeoutMs = 5000) {
        if (!Readable(fd_, timeoutMs)) return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    // Every datagram already waiting.
    std::vector<std::string> Drain() {
        std::vector<std::string> all;
        while (auto datagram = Receive(0)) all.push_back(*datagram);
        return all;
    }

private:
    int fd_;
};

class TcpLineServer {
public:
    TcpLineServer() : fd_(BoundSocket(SOCK_STREAM)) { ::listen(fd_, 16); }
    ~TcpLineServer() {
        for (const int c : connections_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    TcpLineServer(const TcpLineServer&) = delete;
    TcpLineServer& operator=(const TcpLineServer&) = delete;

    int Port() const { return port_ ? port_ : (port_ = PortOf(fd_)); }

    // Accepts one waiting connection; false when none came within the time-out.
    bool Accept(int timeoutMs = 5000) {
        if (!Readable(fd_, timeoutMs)) return false;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        connections_.push_back(c);
        buffers_.emplace_back();
        return true;
    }
    bool HasPendingConnection() { return Readable(fd_, 0); }
    std::size_t Connections() const { return connections_.size(); }

    // The next CR LF-terminated line (without CR LF) of connection i.
    std::optional<std::string> ReadLine(std::size_t i, int timeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string& buffer = buffers_[i];
        for (;;) {
            const std::size_t end = buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Readable(connections_[i], static_cast<int>(left.count())))
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(connections_[i], chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Closes connection i from the server's side.
    void CloseConnection(std::size_t i) {
        ::close(connections_[i]);
        connections_[i] = -1;
    }

    // Stops listening: later connects are refused.
    void StopListening() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    mutable int port_ = 0;
    std::vector<int> connections_;
    std::vector<std::string> buffers_;
};

// A loopback port that is bound but not listening, held for the object's
// life so no one else takes it: connects to it are refused.
class RefusingPort {
public:
    RefusingPort() : fd_(BoundSocket(SOCK_STREAM)) {}
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return PortOf(fd_); }

private:
    int fd_;
};

}  // namespace lumbrelle::testing_peers
