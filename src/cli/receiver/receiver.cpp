#include "cli/receiver/receiver.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/receiver/message_output.h"
#include "common/exceptions.h"
#include "common/schedule.h"
#include "net/stack.h"
#include "net/tls/tls_client.h"
#include "relp/relp_server.h"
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
constexpr std::size_t kMinReadSize = 4 * 1024;
constexpr std::size_t kMaxReadSize = 256 * 1024;
// The most one TLS record carries: a read of more gains nothing.
constexpr std::size_t kTlsRecordSize = 16 * 1024;

}  // namespace

struct Receiver::Connection : FrameSink {
    Connection(Receiver& owner, AcceptedConnection accepted)
        : receiver(owner), fd(std::move(accepted.fd)), peer(accepted.peer) {}

    void OnFrame(std::string_view text, Framing, bool truncated) override {
        receiver.Handle(text, tls ? Via::kTls : Via::kTcp, peer, truncated, nowUs);
    }
    void OnFramingError(const std::string& detail) override {
        ++receiver.stats_.framingErrors;
        receiver.Problem((tls ? "tls " : "tcp ") + peer.Text() + ": " + detail);
    }

    Receiver& receiver;
    UniqueFd fd;  // plain TCP; a TLS session owns its socket
    std::unique_ptr<TlsServerSession> tls;
    bool handshakeDone = false;
    bool firstRead = true;
    SocketAddress peer;
    FrameSplitter splitter;
    std::int64_t nowUs = 0;
    // Grows while reads fill it, shrinks when they do not: a busy connection
    // reads in large blocks, a quiet one costs little memory.
    std::size_t readSize = kMinReadSize;
};

// RELP messages arrive on librelp's thread and wait here for the loop,
// which alone touches the ledger and the output; an eventfd wakes it.
struct Receiver::RelpInbox {
    Via via = Via::kRelp;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> messages;  // text, peer IP
    std::vector<std::string> problems;
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::unique_ptr<RelpServer> server;
};

class Receiver::LineFeed : public LineSink {
public:
    LineFeed(Receiver& receiver, std::int64_t nowUs) : receiver_(receiver), nowUs_(nowUs) {}
    void OnLine(std::string_view line, bool truncated, bool timed) override {
        receiver_.Handle(line, Via::kRead, SocketAddress{}, truncated, nowUs_, timed);
    }

private:
    Receiver& receiver_;
    std::int64_t nowUs_;
};

class Receiver::UdpSink : public DatagramSink {
public:
    UdpSink(Receiver& receiver, std::int64_t nowUs) : receiver_(receiver), nowUs_(nowUs) {}
    void OnDatagram(std::string_view data, const SocketAddress& from, bool truncated) override {
        // A datagram is one message; senders differ on a trailing newline.
        data = StripLineEnd(data);
        if (!data.empty()) receiver_.Handle(data, Via::kUdp, from, truncated, nowUs_);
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
    ledger_.SelectRuns(options.runs);
    for (const RunExpectation& expectation : options.expectRuns) ledger_.ExpectRun(expectation);
    if (!options.readPaths.empty()) {
        lines_ = std::make_unique<LineSources>(options.readPaths, options.follow,
                                               FrameSplitter::kDefaultMaxFrame);
        lineFds_ = lines_->WaitFds();
        for (const int fd : lineFds_) Watch(fd);
    }
    if (options.udpPort) {
        udp_ = std::make_unique<UdpListener>(options.bind, *options.udpPort);
        Watch(udp_->Fd());
    }
    if (options.tcpPort) {
        tcp_ = std::make_unique<TcpListener>(options.bind, *options.tcpPort);
        Watch(tcp_->Fd());
    }
    if (options.tlsPort) {
        tlsContext_ =
            std::make_unique<TlsServerContext>(options.certFile, options.keyFile, options.caFile);
        tls_ = std::make_unique<TcpListener>(options.bind, *options.tlsPort);
        Watch(tls_->Fd());
    }
    if (options.relpPort) relp_ = OpenRelp(*options.relpPort, nullptr);
    if (options.relpTlsPort) {
        const RelpServerTls tls{options.certFile, options.keyFile, options.caFile};
        relpTls_ = OpenRelp(*options.relpTlsPort, &tls);
    }
}

std::unique_ptr<Receiver::RelpInbox> Receiver::OpenRelp(int port, const RelpServerTls* tls) {
    auto inbox = std::make_unique<RelpInbox>();
    inbox->via = tls != nullptr ? Via::kRelpTls : Via::kRelp;
    if (!inbox->wake) throw EIdSocketError(WsaCodeFromErrno(errno));
    RelpInbox* to = inbox.get();
    inbox->server = std::make_unique<RelpServer>(
        options_.bind, port,
        [to](std::string_view text, std::string_view ip) {
            {
                std::lock_guard lock(to->mutex);
                to->messages.emplace_back(text, ip);
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t w = ::write(to->wake.get(), &one, sizeof one);
        },
        tls,
        [to](const std::string& problem) {
            {
                std::lock_guard lock(to->mutex);
                to->problems.push_back(problem);
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t w = ::write(to->wake.get(), &one, sizeof one);
        });
    Watch(inbox->wake.get());
    return inbox;
}

Receiver::~Receiver() = default;

std::optional<SocketAddress> Receiver::UdpAddress() const {
    return udp_ ? std::optional(udp_->Local()) : std::nullopt;
}

std::optional<SocketAddress> Receiver::TcpAddress() const {
    return tcp_ ? std::optional(tcp_->Local()) : std::nullopt;
}

std::optional<SocketAddress> Receiver::TlsAddress() const {
    return tls_ ? std::optional(tls_->Local()) : std::nullopt;
}

std::vector<ListenerInfo> Receiver::Listeners() const {
    std::vector<ListenerInfo> listeners;
    const auto add = [&](const char* transport, const SocketAddress& address) {
        std::string host = address.Text();
        host.erase(host.rfind(':'));
        if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
        listeners.push_back({transport, host, address.Port()});
    };
    if (udp_) add("udp", udp_->Local());
    if (tcp_) add("tcp", tcp_->Local());
    if (tls_) add("tls", tls_->Local());
    // librelp does not say where it bound; the port was given (never 0) and
    // the address is the one it was told to bind.
    const SocketAddress bound = ResolveListenAddress(options_.bind, 0);
    for (const auto& [transport, port] :
         {std::pair{"relp", options_.relpPort}, std::pair{"relp-tls", options_.relpTlsPort}}) {
        if (!port) continue;
        add(transport, bound);
        listeners.back().port = *port;
    }
    return listeners;
}

void Receiver::Watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0)
        throw EIdSocketError(WsaCodeFromErrno(errno));
}

void Receiver::Problem(std::string text) {
    problems_.push_back(std::move(text));
}

StopReason Receiver::Run(int stopFd) {
    if (stopFd >= 0) Watch(stopFd);
    const std::int64_t startNs = MonotonicNs();
    lastTrafficNs_ = startNs;
    StopReason reason = StopReason::kStopRequested;
    done_ = options_.count && *options_.count == 0;
    if (done_) reason = StopReason::kCount;
    epoll_event events[64];
    const bool listening = udp_ || tcp_ || tls_ || relp_ || relpTls_;
    bool linesPending = lines_ != nullptr;
    std::int64_t nextLinePollNs = 0;
    while (!done_) {
        if (lines_ && (linesPending || MonotonicNs() >= nextLinePollNs)) {
            linesPending = PumpLines(RealtimeUs());
            if (lines_->PollMs() >= 0)
                nextLinePollNs = MonotonicNs() + std::int64_t{lines_->PollMs()} * 1000000;
            if (done_) {
                reason = StopReason::kCount;
                break;
            }
            if (options_.follow && ledger_.ExpectationMet()) {
                reason = StopReason::kExpectMet;
                break;
            }
            if (!listening && lines_->Finished()) {
                reason = StopReason::kEndOfInput;
                break;
            }
        }
        int timeoutMs = -1;
        if (options_.idleSeconds) {
            const auto idleNs = static_cast<std::int64_t>(*options_.idleSeconds * 1e9);
            const std::int64_t left = lastTrafficNs_ + idleNs - MonotonicNs();
            if (left <= 0) {
                reason = StopReason::kIdle;
                break;
            }
            timeoutMs =
                static_cast<int>(std::min<std::int64_t>((left + 999999) / 1000000, 1 << 30));
        }
        if (linesPending) {
            timeoutMs = 0;
        } else if (lines_ && lines_->PollMs() >= 0) {
            const auto untilPoll = static_cast<int>(
                std::max<std::int64_t>(0, (nextLinePollNs - MonotonicNs() + 999999) / 1000000));
            timeoutMs = timeoutMs < 0 ? untilPoll : std::min(timeoutMs, untilPoll);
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
                AcceptTcp(*tcp_, false);
            } else if (tls_ && fd == tls_->Fd()) {
                AcceptTcp(*tls_, true);
            } else if (relp_ && fd == relp_->wake.get()) {
                TakeRelp(*relp_, nowUs);
            } else if (relpTls_ && fd == relpTls_->wake.get()) {
                TakeRelp(*relpTls_, nowUs);
            } else if (IsLineFd(fd)) {
                linesPending = true;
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
    if (reason != StopReason::kCount && reason != StopReason::kEndOfInput &&
        reason != StopReason::kExpectMet)
        Drain();
    if (stopFd >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, stopFd, nullptr);
    if (udp_) stats_.kernelDrops = udp_->KernelDrops();
    if (tcp_) stats_.refused = tcp_->Refused();
    if (tls_) stats_.refused += tls_->Refused();
    for (RelpInbox* inbox : {relp_.get(), relpTls_.get()}) {
        if (inbox == nullptr) continue;
        // librelp acknowledged what is queued: a stop counts it too, so no
        // message a sender holds as delivered goes missing from the report.
        // After --count the count stays exact instead.
        inbox->server->Stop();
        if (reason != StopReason::kCount) {
            done_ = false;
            TakeRelp(*inbox, RealtimeUs());
            done_ = true;
        }
    }
    stats_.seconds = static_cast<double>(MonotonicNs() - startNs) / 1e9;
    if (std::string error = output_->Flush(); !error.empty()) Problem(std::move(error));
    return reason;
}

bool Receiver::IsLineFd(int fd) const {
    return std::find(lineFds_.begin(), lineFds_.end(), fd) != lineFds_.end();
}

bool Receiver::PumpLines(std::int64_t nowUs) {
    LineFeed feed(*this, nowUs);
    const std::uint64_t before = stats_.read;
    const bool more = lines_->Pump(feed);
    for (std::string& problem : lines_->TakeProblems()) Problem(std::move(problem));
    if (stats_.read != before) lastTrafficNs_ = MonotonicNs();
    // A pipe at its end leaves the set; epoll would report it ready for ever.
    const std::vector<int> fds = lines_->WaitFds();
    for (const int fd : lineFds_)
        if (std::find(fds.begin(), fds.end(), fd) == fds.end())
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    lineFds_ = fds;
    return more;
}

void Receiver::Drain() {
    // What the kernel already holds for us arrived before the stop: take it
    // into the account instead of dropping it with the sockets. Bounded, so
    // a sender that keeps going cannot hold the stop up.
    const std::int64_t until = MonotonicNs() + 1000000000;
    const std::int64_t nowUs = RealtimeUs();
    done_ = false;
    // Likewise what a followed file already holds.
    while (lines_ && MonotonicNs() < until && PumpLines(nowUs)) {
    }
    if (lines_) {
        LineFeed feed(*this, nowUs);
        lines_->Finish(feed);
    }
    if (udp_) {
        UdpSink sink(*this, nowUs);
        while (MonotonicNs() < until && udp_->ReceiveBatch(sink) > 0) {
        }
    }
    for (TcpListener* listener : {tcp_.get(), tls_.get()}) {
        if (listener == nullptr) continue;
        for (std::size_t before = ~std::size_t{0};
             before != connections_.size() && MonotonicNs() < until;) {
            before = connections_.size();
            AcceptTcp(*listener, listener == tls_.get());
        }
    }
    std::vector<int> open;
    for (const auto& [fd, connection] : connections_) open.push_back(fd);
    for (const int fd : open) {
        while (MonotonicNs() < until && connections_.count(fd) != 0) {
            const std::uint64_t before = stats_.received;
            const std::size_t buffered = connections_.at(fd)->splitter.Buffered();
            ReadConnection(fd, nowUs);
            if (connections_.count(fd) == 0) break;
            if (stats_.received == before && connections_.at(fd)->splitter.Buffered() == buffered)
                break;
        }
    }
    done_ = true;
}

void Receiver::ReadUdp(std::int64_t nowUs) {
    UdpSink sink(*this, nowUs);
    for (int i = 0; i < kReadsPerWake && !done_; ++i) {
        if (udp_->ReceiveBatch(sink) < UdpListener::kBatch) break;
    }
    lastTrafficNs_ = MonotonicNs();
}

void Receiver::AcceptTcp(TcpListener& listener, bool tls) {
    for (int i = 0; i < 64; ++i) {
        auto accepted = listener.Accept();
        if (!accepted) break;
        const int fd = accepted->fd.get();
        auto connection = std::make_unique<Connection>(*this, std::move(*accepted));
        if (tls) {
            // The handshake runs in the loop, a step per readiness.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            connection->tls = std::make_unique<TlsServerSession>(
                *tlsContext_, std::move(connection->fd), connection->peer.Text());
        }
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
    if (connection.tls) {
        ReadTls(connection, fd, nowUs);
        return;
    }
    for (int i = 0; i < kReadsPerWake && !done_; ++i) {
        const auto space = connection.splitter.Writable(connection.readSize);
        const std::size_t room = std::min(space.size(), connection.readSize);
        const ssize_t n = ::recv(fd, space.data(), room, MSG_DONTWAIT);
        if (n > 0 && connection.firstRead) {
            connection.firstRead = false;
            if (LooksLikeTlsHandshake(
                    std::string_view(space.data(), static_cast<std::size_t>(n)))) {
                Problem("tcp " + connection.peer.Text() +
                        ": a TLS client on the plain TCP port (it opened with a TLS handshake); "
                        "closed without taking its bytes as messages");
                CloseConnection(fd);
                return;
            }
        }
        if (n > 0) {
            connection.splitter.Commit(static_cast<std::size_t>(n), connection);
            if (connection.splitter.Failed()) {
                CloseConnection(fd);
                return;
            }
            if (static_cast<std::size_t>(n) == room) {
                connection.readSize = std::min(connection.readSize * 2, kMaxReadSize);
                continue;
            }
            if (static_cast<std::size_t>(n) < room / 4) {
                connection.readSize = std::max(connection.readSize / 2, kMinReadSize);
                connection.splitter.Trim();
            }
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // End of stream, or a reset: what arrived before it still counts.
        connection.splitter.Finish(connection);
        CloseConnection(fd);
        return;
    }
}

void Receiver::ReadTls(Connection& connection, int fd, std::int64_t nowUs) {
    try {
        if (!connection.handshakeDone) {
            if (connection.tls->Handshake() != TlsIo::kDone) return;
            connection.handshakeDone = true;
        }
        // OpenSSL hands out one record per read and may hold more than the
        // socket shows, so read until it asks for the socket again.
        while (!done_) {
            const auto space = connection.splitter.Writable(kTlsRecordSize);
            std::size_t got = 0;
            const TlsIo io = connection.tls->Read(space.data(), space.size(), got);
            if (io == TlsIo::kDone) {
                connection.splitter.Commit(got, connection);
                if (connection.splitter.Failed()) {
                    CloseConnection(fd);
                    return;
                }
                continue;
            }
            if (io == TlsIo::kClosed) break;
            return;  // wants the socket: wait for it
        }
    } catch (const EIdException& e) {
        ++stats_.tlsFailures;
        Problem("tls " + connection.peer.Text() + ": " + e.what());
    }
    (void)nowUs;
    if (done_) return;
    connection.splitter.Finish(connection);
    CloseConnection(fd);
}

void Receiver::TakeRelp(RelpInbox& inbox, std::int64_t nowUs) {
    std::uint64_t ignored = 0;
    [[maybe_unused]] const ssize_t r = ::read(inbox.wake.get(), &ignored, sizeof ignored);
    std::vector<std::pair<std::string, std::string>> taken;
    std::vector<std::string> problems;
    {
        std::lock_guard lock(inbox.mutex);
        taken.swap(inbox.messages);
        problems.swap(inbox.problems);
    }
    const bool tls = inbox.via == Via::kRelpTls;
    for (std::string& problem : problems) {
        if (tls) ++stats_.tlsFailures;
        Problem((tls ? "relp-tls " : "relp ") + std::move(problem));
    }
    for (const auto& [text, ip] : taken) {
        SocketAddress peer;
        try {
            peer = ResolveListenAddress(ip, 0);
        } catch (const EIdException&) {
        }
        Handle(text, inbox.via, peer, false, nowUs);
    }
    if (!taken.empty()) lastTrafficNs_ = MonotonicNs();
}

void Receiver::CloseConnection(int fd) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    connections_.erase(fd);
}

void Receiver::Handle(std::string_view message, Via via, const SocketAddress& peer, bool truncated,
                      std::int64_t nowUs, bool timed) {
    // --count is exact: what arrives in the same read after the last one is not taken.
    if (done_) return;
    ++stats_.received;
    switch (via) {
        case Via::kUdp:
            ++stats_.udp;
            break;
        case Via::kTcp:
            ++stats_.tcp;
            break;
        case Via::kTls:
            ++stats_.tls;
            break;
        case Via::kRelp:
            ++stats_.relp;
            break;
        case Via::kRelpTls:
            ++stats_.relpTls;
            break;
        case Via::kRead:
            ++stats_.read;
            break;
    }
    const bool tcp = via != Via::kUdp && via != Via::kRead;
    if (stats_.firstUs == 0) stats_.firstUs = nowUs;
    stats_.lastUs = nowUs;
    if (truncated) ++stats_.truncated;
    const ParsedSyslog parsed = ParseSyslog(message);
    switch (parsed.format) {
        case SyslogFormat::kRfc5424:
            ++stats_.rfc5424;
            break;
        case SyslogFormat::kRfc3164:
            ++stats_.rfc3164;
            break;
        case SyslogFormat::kUnparsed:
            ++stats_.unparsed;
            break;
    }
    const MarkScanResult scan = FindMark(message);
    switch (scan.kind) {
        case MarkScan::kFound:
            if (timed) {
                ledger_.Record(scan.mark, nowUs);
            } else {
                ledger_.RecordUntimed(scan.mark);
            }
            break;
        case MarkScan::kMalformed:
            ledger_.CountMalformed();
            break;
        case MarkScan::kNone:
            ledger_.CountUnmarked();
            break;
    }
    if (output_->Active()) {
        output_->Write({message, &parsed, &scan, tcp, &peer, truncated, nowUs});
    }
    if (options_.count && stats_.received >= *options_.count) done_ = true;
}

}  // namespace lumbrelle
