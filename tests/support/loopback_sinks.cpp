/*
 * Loopback sockets that act as peers in network tests: a UDP sink, a port that is bound but not
 * listening, a listener that never accepts, a listener with a full accept queue, and a TCP server
 * that collects bytes on its own thread. Each socket binds port 0 and reads the port the kernel
 * chose back into port_. TcpLineServer's thread polls an eventfd, the listener and each open
 * connection; other threads steer it only by setting command_ under mutex_, writing the eventfd,
 * and waiting on changed_ until the thread sets command_ back to kNone. Readers take the same
 * mutex, and the thread signals changed_ after every poll round.
 */
#include "loopback_sinks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace lumbrelle::test {

namespace {

sockaddr_in Loopback(const std::string& ip, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton returns 1 only for valid dotted IPv4 text; anything else throws.
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + ip);
    }
    return addr;
}

[[noreturn]] void Fail(const std::string& what) {
    // errno is read here, so this must run straight after the call that failed.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Binding port 0 lets the kernel choose; getsockname then reads the chosen port into port.
UniqueFd BoundSocket(int type, const std::string& ip, int& port) {
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd) Fail("socket");
    sockaddr_in addr = Loopback(ip, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("bind " + ip);
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

UdpSink::UdpSink(const std::string& bindAddress) {
    fd_ = BoundSocket(SOCK_DGRAM, bindAddress, port_);
}

std::optional<UdpSink::Datagram> UdpSink::Receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_.get(), POLLIN, 0};
    // Zero means timed out, negative a poll error; both give nullopt.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // 65536 bytes holds any UDP datagram whole, so none is truncated.
    std::string buffer(65536, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::move(buffer), text, ntohs(from.sin_port)};
}

std::vector<UdpSink::Datagram> UdpSink::Drain() {
    std::vector<Datagram> all;
    while (auto datagram = Receive(0ms)) all.push_back(std::move(*datagram));
    return all;
}

RefusingPort::RefusingPort() {
    // Bound but never listening: connections to the port are refused while the port stays
    // reserved.
    fd_ = BoundSocket(SOCK_STREAM, "127.0.0.1", port_);
}

QuietListener::QuietListener() {
    // Listening with a backlog of 16 but accepting only through Accept, so connections complete
    // and sit queued.
    fd_ = BoundSocket(SOCK_STREAM, "127.0.0.1", port_);
    if (::listen(fd_.get(), 16) != 0) Fail("listen");
}

UniqueFd QuietListener::Accept() const {
    // The socket is blocking, so this waits until a connection arrives.
    return UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

FullBacklogListener::FullBacklogListener() {
    listener_ = BoundSocket(SOCK_STREAM, "127.0.0.1", port_);
    // Backlog 0 still admits one queued connection; once the queue is full
    // the kernel drops further SYNs and the connect hangs in SYN_SENT.
    if (::listen(listener_.get(), 0) != 0) Fail("listen");
    const sockaddr_in target = Loopback("127.0.0.1", port_);
    // Each non-blocking connect completes while the queue has room; the fillers are kept so they
    // go on holding the queue.
    for (int i = 0; i < 8; ++i) {
        UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!filler) Fail("socket");
        const int fd = filler.get();
        fillers_.push_back(std::move(filler));
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        pollfd p{fd, POLLOUT, 0};
        // No writability within 200 ms means this connect is stuck, which is the state wanted.
        if (::poll(&p, 1, 200) == 0) return;  // this one hangs: the queue is full
    }
    throw std::runtime_error("the listener's accept queue never filled up");
}

TcpLineServer::TcpLineServer(OnAccept onAccept) : onAccept_(onAccept) {
    listener_ = BoundSocket(SOCK_STREAM, "127.0.0.1", port_);
    if (::listen(listener_.get(), 16) != 0) Fail("listen");
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_) Fail("eventfd");
    // The thread starts last because Run uses the listener and the eventfd.
    thread_ = std::thread([this] { Run(); });
}

TcpLineServer::~TcpLineServer() {
    // kStop makes Run return, so the join below finishes.
    RunCommand(Command::kStop);
    thread_.join();
}

// Runs one command at a time and blocks until the server thread has carried it out and set
// command_ back to kNone.
void TcpLineServer::RunCommand(Command command) {
    std::unique_lock lock(mutex_);
    command_ = command;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
    changed_.wait(lock, [this] { return command_ == Command::kNone; });
}

void TcpLineServer::Run() {
    for (;;) {
        // Slot 0 is the wake fd and slot 1 the listener; connection slots follow, with indices
        // mapping each back to its entry in connections_.
        std::vector<pollfd> fds{{wakeFd_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        std::vector<std::size_t> indices;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                if (connections_[i].fd && !connections_[i].peerClosed) {
                    fds.push_back({connections_[i].fd.get(), POLLIN, 0});
                    indices.push_back(i);
                }
            }
        }
        // Polls without the mutex so other threads can read state and queue commands meanwhile.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::unique_lock lock(mutex_);
        // A command is handled on its own and the round restarts, so any connection events from
        // this poll are left for the next one.
        if (fds[0].revents & POLLIN) {
            std::uint64_t value;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd_.get(), &value, sizeof value);
            const Command command = command_;
            if (command == Command::kClose || command == Command::kReset ||
                command == Command::kSayThenClose) {
                for (auto& c : connections_) {
                    if (!c.fd) continue;
                    if (command == Command::kSayThenClose) {
                        [[maybe_unused]] const ssize_t sent =
                            ::send(c.fd.get(), said_.data(), said_.size(), MSG_NOSIGNAL);
                    }
                    if (command == Command::kReset) {
                        // Linger on with a zero timeout makes the close below send a reset instead
                        // of a normal FIN.
                        const linger abortive{1, 0};
                        ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                    }
                    // Closing the fd leaves the entry in place, so connection indices and received
                    // bytes stay readable.
                    c.fd.reset();
                }
            }
            command_ = Command::kNone;
            changed_.notify_all();
            if (command == Command::kStop) return;
            continue;
        }
        if (fds[1].revents & POLLIN) {
            UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd) {
                // kHalfClose shuts our write side at once, so the peer sees end of stream while it
                // can still send.
                if (onAccept_ == OnAccept::kHalfClose) ::shutdown(fd.get(), SHUT_WR);
                // Entries are never removed, so an index names the same connection for the
                // server's whole life.
                connections_.push_back({std::move(fd), {}, false});
            }
        }
        for (std::size_t k = 2; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Connection& c = connections_[indices[k - 2]];
            if (!c.fd) continue;
            char buffer[4096];
            const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                // Bytes accumulate as they come; Lines splits them later.
                c.received.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Close our side as a real server does; a half-open socket
                // left in CLOSE_WAIT can collide with a later connection
                // that reuses the client's port.
                c.peerClosed = true;
                c.fd.reset();
            }
        }
        // Wakes every waiter after each round so they re-check their conditions.
        changed_.notify_all();
    }
}

int TcpLineServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    // Counts every connection accepted so far, closed ones included.
    return static_cast<int>(connections_.size());
}

bool TcpLineServer::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return static_cast<int>(connections_.size()) >= count; });
}

std::string TcpLineServer::Received(int index) const {
    std::lock_guard lock(mutex_);
    // at throws for an index no connection has yet.
    return connections_.at(static_cast<std::size_t>(index)).received;
}

std::vector<std::pair<int, std::string>> TcpLineServer::Lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<int, std::string>> lines;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        const std::string& data = connections_[i].received;
        std::size_t start = 0;
        // Only newline-terminated lines are returned; a trailing partial line waits for its
        // newline.
        for (auto end = data.find('\n'); end != std::string::npos; end = data.find('\n', start)) {
            lines.emplace_back(static_cast<int>(i), data.substr(start, end - start));
            start = end + 1;
        }
    }
    return lines;
}

bool TcpLineServer::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines takes the mutex itself, so it is called while no lock is held.
        if (Lines().size() >= count) return true;
        std::unique_lock lock(mutex_);
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Released first because Lines locks the same mutex again.
            lock.unlock();
            return Lines().size() >= count;
        }
    }
}

bool TcpLineServer::PeerClosed(int index) const {
    std::lock_guard lock(mutex_);
    return connections_.at(static_cast<std::size_t>(index)).peerClosed;
}

bool TcpLineServer::WaitForPeerClosed(int index, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // An index not yet accepted counts as not closed, so the wait can begin before the
        // connection exists.
        return static_cast<std::size_t>(index) < connections_.size() &&
               connections_[static_cast<std::size_t>(index)].peerClosed;
    });
}

void TcpLineServer::CloseConnections() {
    RunCommand(Command::kClose);
}

void TcpLineServer::ResetConnections() {
    RunCommand(Command::kReset);
}

void TcpLineServer::SayThenClose(const std::string& bytes) {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock before the command, so the server thread sends these bytes.
        said_ = bytes;
    }
    RunCommand(Command::kSayThenClose);
}

// Picks random ports from 10000 up to the start of the kernel's ephemeral range, kept at least
// 1000 wide, so the kernel does not hand them out itself; with a range starting at 32768 that is
// 10000-32767. The probe socket closes on return, so the port is free then but not held.
int FreeLoopbackPort(int type) {
    int ephemeralLow = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
    const int low = 10000;
    const int high = std::max(low + 1000, ephemeralLow);
    // Seeded once and shared by every call.
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(low, high - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        const UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        if (!fd) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A successful bind means nothing else holds the port on loopback right now.
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return port;
    }
    throw std::runtime_error("no free port below " + std::to_string(high));
}

}  // namespace lumbrelle::test
