#include "cli/receiver/receiver.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "cli/receiver/message_output.h"
#include "common/exceptions.h"
#include "common/schedule.h"
#include "net/stack.h"
#include "syslog/frame_splitter.h"
#include "syslog/syslog_parser.h"

namespace lumbrelle {

namespace {

std::int64_t RealtimeUs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Reads per wake-up for one source, so a busy sender cannot starve the others.
constexpr int kReadsPerWake = 16;
constexpr std::size_t kReadSize = 256 * 1024;

}  // namespace

struct Receiver::Connection : FrameSink {
    Connection(Receiver& owner, AcceptedConnection accepted)
        : receiver(owner), fd(std::move(accepted.fd)), peer(accepted.peer) {}

    void OnFrame(std::string_view text, Framing, bool truncated) override {
        receiver.Handle(text, true, peer, truncated, nowUs);
    }
    void OnFramingError(const std::string& detail) override {
        ++receiver.stats_.framingErrors;
        receiver.Problem("tcp " + peer.Text() + ": " + detail);
    }

    Receiver& receiver;
    UniqueFd fd;
    SocketAddress peer;
    FrameSplitter splitter;
    std::int64_t nowUs = 0;
};

class Receiver::UdpSink : public DatagramSink {
public:
    UdpSink(Receiver& receiver, std::int64_t nowUs) : receiver_(receiver), nowUs_(nowUs) {}
    void OnDatagram(std::string_view data, const SocketAddress& from, bool truncated) override {
        // A datagram is one message; senders differ on a trailing newline.
        data = StripLineEnd(data);
        if (!data.empty()) receiver_.Handle(data, false, from, truncated, nowUs_);
    }

private:
    Receiver& receiver_;
    std::int64_t nowUs_;
};

Receiver::Receiver(const ReceiverOptions& options, std::FILE* out)
    : options_(options),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      output_(std::make_unique<MessageOutput>(options.show, out, options.jsonlPath)),
      ledger_(options.expect) {
    if (!epoll_) throw EIdSocketError(WsaCodeFromErrno(errno));
    if (options.udpPort) {
        udp_ = std::make_unique<UdpListener>(options.bind, *options.udpPort);
        Watch(udp_->Fd());
    }
    if (options.tcpPort) {
        tcp_ = std::make_unique<TcpListener>(options.bind, *options.tcpPort);
        Watch(tcp_->Fd());
    }
}

Receiver::~Receiver() = default;

std::optional<SocketAddress> Receiver::UdpAddress() const {
    return udp_ ? std::optional(udp_->Local()) : std::nullopt;
}

std::optional<SocketAddress> Receiver::TcpAddress() const {
    return tcp_ ? std::optional(tcp_->Local()) : std::nullopt;
}

void Receiver::Watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0)
        throw EIdSocketError(WsaCodeFromErrno(errno));
}

void Receiver::Problem(std::string text) { problems_.push_back(std::move(text)); }

StopReason Receiver::Run(int stopFd) {
    if (stopFd >= 0) Watch(stopFd);
    const std::int64_t startNs = MonotonicNs();
    lastTrafficNs_ = startNs;
    StopReason reason = StopReason::kStopRequested;
    done_ = options_.count && *options_.count == 0;
    if (done_) reason = StopReason::kCount;
    epoll_event events[64];
    while (!done_) {
        int timeoutMs = -1;
        if (options_.idleSeconds) {
            const auto idleNs = static_cast<std::int64_t>(*options_.idleSeconds * 1e9);
            const std::int64_t left = lastTrafficNs_ + idleNs - MonotonicNs();
            if (left <= 0) {
                reason = StopReason::kIdle;
                break;
            }
            timeoutMs = static_cast<int>(std::min<std::int64_t>((left + 999999) / 1000000, 1 << 30));
        }
        const int ready = ::epoll_wait(epoll_.get(), events, 64, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw EIdSocketError(WsaCodeFromErrno(errno));
        }
        const std::int64_t nowUs = RealtimeUs();
        for (int i = 0; i < ready && !done_; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stopFd) {
                done_ = true;
                reason = StopReason::kStopRequested;
            } else if (udp_ && fd == udp_->Fd()) {
                ReadUdp(nowUs);
            } else if (tcp_ && fd == tcp_->Fd()) {
                AcceptTcp();
            } else {
                ReadConnection(fd, nowUs);
            }
        }
        if (options_.count && stats_.received >= *options_.count) {
            done_ = true;
            reason = StopReason::kCount;
        }
        if (std::string error = output_->Flush(); !error.empty()) Problem(std::move(error));
    }
    if (stopFd >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, stopFd, nullptr);
    if (udp_) stats_.kernelDrops = udp_->KernelDrops();
    if (tcp_) stats_.refused = tcp_->Refused();
    stats_.seconds = static_cast<double>(MonotonicNs() - startNs) / 1e9;
    if (std::string error = output_->Flush(); !error.empty()) Problem(std::move(error));
    return reason;
}

void Receiver::ReadUdp(std::int64_t nowUs) {
    UdpSink sink(*this, nowUs);
    for (int i = 0; i < kReadsPerWake && !done_; ++i) {
        if (udp_->ReceiveBatch(sink) < UdpListener::kBatch) break;
    }
    lastTrafficNs_ = MonotonicNs();
}

void Receiver::AcceptTcp() {
    for (int i = 0; i < 64; ++i) {
        auto accepted = tcp_->Accept();
        if (!accepted) break;
        const int fd = accepted->fd.get();
        auto connection = std::make_unique<Connection>(*this, std::move(*accepted));
        Watch(fd);
        connections_.emplace(fd, std::move(connection));
        ++stats_.connections;
    }
    lastTrafficNs_ = MonotonicNs();
}

void Receiver::ReadConnection(int fd, std::int64_t nowUs) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    Connection& connection = *found->second;
    connection.nowUs = nowUs;
    lastTrafficNs_ = MonotonicNs();
    for (int i = 0; i < kReadsPerWake && !done_; ++i) {
        const auto space = connection.splitter.Writable(kReadSize);
        const ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
        if (n > 0) {
            connection.splitter.Commit(static_cast<std::size_t>(n), connection);
            if (connection.splitter.Failed()) {
                CloseConnection(fd);
                return;
            }
            if (static_cast<std::size_t>(n) < space.size()) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // End of stream, or a reset: what arrived before it still counts.
        connection.splitter.Finish(connection);
        CloseConnection(fd);
        return;
    }
}

void Receiver::CloseConnection(int fd) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    connections_.erase(fd);
}

void Receiver::Handle(std::string_view message, bool tcp, const SocketAddress& peer, bool truncated,
                      std::int64_t nowUs) {
    // --count is exact: what arrives in the same read after the last one is not taken.
    if (done_) return;
    ++stats_.received;
    ++(tcp ? stats_.tcp : stats_.udp);
    if (truncated) ++stats_.truncated;
    const ParsedSyslog parsed = ParseSyslog(message);
    switch (parsed.format) {
        case SyslogFormat::kRfc5424: ++stats_.rfc5424; break;
        case SyslogFormat::kRfc3164: ++stats_.rfc3164; break;
        case SyslogFormat::kUnparsed: ++stats_.unparsed; break;
    }
    const MarkScanResult scan = FindMark(message);
    switch (scan.kind) {
        case MarkScan::kFound: ledger_.Record(scan.mark, nowUs); break;
        case MarkScan::kMalformed: ledger_.CountMalformed(); break;
        case MarkScan::kNone: ledger_.CountUnmarked(); break;
    }
    if (output_->Active()) {
        output_->Write({message, &parsed, &scan, tcp, &peer, truncated, nowUs});
    }
    if (options_.count && stats_.received >= *options_.count) done_ = true;
}

}  // namespace lumbrelle
