#include "cli/receiver/receiver.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cli/receiver/message_output.h"
#include "common/realtime.h"
#include "common/schedule.h"
#include "net/error.h"
#include "net/tcp_listener.h"
#include "net/tls/client_hello.h"
#include "net/tls/tls_server.h"
#include "net/udp_listener.h"
#include "relp/relp_server.h"
#include "syslog/frame_splitter.h"
#include "syslog/syslog_parser.h"

namespace lumbrelle {

namespace {

// Reads per wake-up for one source, so a busy sender cannot starve the others.
constexpr int kReadsPerWake = 16;
constexpr std::size_t kMinReadSize = 4 * 1024;
constexpr std::size_t kMaxReadSize = 256 * 1024;
// The most one TLS record carries: a read of more gains nothing.
constexpr std::size_t kTlsRecordSize = 16 * 1024;
// How long a listener rests when not even a spare descriptor is left to
// refuse its next connection with; the queue waits meanwhile.
constexpr std::int64_t kStarvedPauseNs = 100'000'000;

[[noreturn]] void ThrowSystem(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The option a port came from and the address it asked for, for the words of
// an error: "--tcp 127.0.0.1:41735: Address already in use".
std::string PortContext(std::string_view option, const std::string& bind, int port) {
    const bool v6 = bind.find(':') != std::string::npos;
    return std::string(option) + " " + (v6 ? "[" + bind + "]" : bind) + ":" + std::to_string(port);
}

// Opens one listener, or says which option and address could not be had,
// keeping the layer's error type and the system's words.
template <typename Open>
auto OpenFor(std::string_view option, const std::string& bind, int port, Open open) {
    const std::string context = PortContext(option, bind, port);
    try {
        return open();
    } catch (const ResolveError& e) {
        throw ResolveError(e.code(), context);
    } catch (const std::system_error& e) {
        throw NetError(e.code(), context);
    } catch (const std::exception& e) {
        throw std::runtime_error(context + ": " + e.what());
    }
}

}  // namespace

// The stop descriptor (a signalfd or an eventfd): once it is readable, the
// run ends.
class Receiver::StopSource : public Source {
public:
    StopSource(Receiver& receiver, int fd) : receiver_(receiver), fd_(fd) {}
    void OnReady(std::uint32_t, std::int64_t) override {
        // Taking the stop in leaves the descriptor quiet until a second
        // one: the report still owed waits for a slow reader, and only
        // another Ctrl-C gives it up.
        char taken[128];
        while (::read(fd_, taken, sizeof taken) < 0 && errno == EINTR) {
        }
        receiver_.output_->StopTaken();
        receiver_.done_ = true;
        receiver_.reason_ = StopReason::kStopRequested;
    }

private:
    Receiver& receiver_;
    int fd_;
};

// The --read inputs: their descriptors (inotify, a pipe) only say that there
// may be more; the loop pumps them between its waits.
class Receiver::LineInput : public Source, public LineSink {
public:
    explicit LineInput(Receiver& receiver) : receiver_(receiver) {}
    void OnReady(std::uint32_t, std::int64_t) override { receiver_.linesPending_ = true; }
    void OnLine(std::string_view line, bool truncated, bool timed,
                std::string_view input) override {
        receiver_.Handle(line, std::nullopt, nullptr, input, truncated, nowUs, timed);
    }
    std::int64_t nowUs = 0;

private:
    Receiver& receiver_;
};

class Receiver::UdpSource : public Source, public DatagramSink {
public:
    UdpSource(Receiver& receiver, const std::string& bind, int port)
        : receiver_(receiver), listener_(OpenFor("--udp", bind, port, [&] {
              return std::make_unique<UdpListener>(bind, port);
          })) {}

    void OnReady(std::uint32_t, std::int64_t nowUs) override {
        nowUs_ = nowUs;
        for (int i = 0; i < kReadsPerWake && !receiver_.done_; ++i) {
            if (listener_->ReceiveBatch(*this) < UdpListener::kBatch) break;
        }
        receiver_.lastTrafficNs_ = MonotonicNs();
    }
    // What the socket holds now, for the last read before a stop.
    void DrainUntil(std::int64_t untilNs, std::int64_t nowUs) {
        nowUs_ = nowUs;
        while (MonotonicNs() < untilNs && listener_->ReceiveBatch(*this) > 0) {
        }
    }
    void OnDatagram(std::string_view data, const SocketAddress& from, bool truncated) override {
        // A datagram is one message; senders differ on a trailing newline.
        data = StripLineEnd(data);
        if (!data.empty()) receiver_.Handle(data, Transport::kUdp, &from, {}, truncated, nowUs_);
    }
    UdpListener& Listener() { return *listener_; }

private:
    Receiver& receiver_;
    std::unique_ptr<UdpListener> listener_;
    std::int64_t nowUs_ = 0;
};

class Receiver::ListenerSource : public Source {
public:
    ListenerSource(Receiver& receiver, Transport transport, const std::string& bind, int port)
        : receiver_(receiver),
          transport_(transport),
          listener_(OpenFor(transport == Transport::kTls ? "--tls" : "--tcp", bind, port,
                            [&] { return std::make_unique<TcpListener>(bind, port); })) {}

    void OnReady(std::uint32_t, std::int64_t) override { receiver_.Accept(*this); }
    Transport Kind() const { return transport_; }
    TcpListener& Listener() { return *listener_; }

    // Out of descriptors with no spare left: stop watching the queue for a
    // moment instead of being woken for it again at once.
    void Pause() {
        if (pausedUntilNs_ != 0) return;
        pausedUntilNs_ = MonotonicNs() + kStarvedPauseNs;
        receiver_.Modify(listener_->Fd(), *this, 0);
    }
    // Watches the queue again once the pause is over; the time left
    // otherwise, -1 when not paused.
    std::int64_t Resume(std::int64_t nowNs) {
        if (pausedUntilNs_ == 0) return -1;
        if (nowNs < pausedUntilNs_) return pausedUntilNs_ - nowNs;
        pausedUntilNs_ = 0;
        receiver_.Modify(listener_->Fd(), *this, EPOLLIN);
        return -1;
    }

private:
    Receiver& receiver_;
    Transport transport_;
    std::unique_ptr<TcpListener> listener_;
    std::int64_t pausedUntilNs_ = 0;
};

// One accepted TCP or TLS connection. Its bytes come through a reader, the
// socket itself or a TLS session on it; everything after that, the split,
// the accounting and the ending, is the same for both.
class Receiver::Connection : public Source, public FrameSink {
public:
    Connection(Receiver& receiver, Transport transport, AcceptedConnection accepted,
               const TlsServerContext* tls)
        : receiver_(receiver),
          transport_(transport),
          peer_(accepted.peer),
          peerText_(accepted.peer.Text()),
          fd_(accepted.fd.get()) {
        if (tls != nullptr) {
            tls_ = std::make_unique<TlsServerSession>(*tls, std::move(accepted.fd), peerText_);
        } else {
            socket_ = std::move(accepted.fd);
        }
    }

    int Fd() const { return fd_; }

    void OnReady(std::uint32_t, std::int64_t nowUs) override {
        nowUs_ = nowUs;
        receiver_.lastTrafficNs_ = MonotonicNs();
        try {
            Read();
        } catch (const std::exception& e) {
            if (tls_) ++receiver_.stats_.tlsFailures;
            receiver_.Problem(std::string(TransportName(transport_)) + " " + peerText_ + ": " +
                              e.what());
            // What arrived whole before the break still counts.
            splitter_.Finish(*this);
            End();
        }
    }

    // Reads what is there now; true while something new arrived.
    bool DrainOnce(std::int64_t nowUs) {
        const std::uint64_t before = receiver_.stats_.received;
        const std::size_t buffered = splitter_.Buffered();
        OnReady(EPOLLIN, nowUs);
        return !closed_ &&
               (receiver_.stats_.received != before || splitter_.Buffered() != buffered);
    }
    bool Closed() const { return closed_; }

    void OnFrame(std::string_view text, Framing, bool truncated) override {
        receiver_.Handle(text, transport_, &peer_, peerText_, truncated, nowUs_);
    }
    void OnFramingError(const std::string& detail) override {
        ++receiver_.stats_.framingErrors;
        receiver_.Problem(std::string(TransportName(transport_)) + " " + peerText_ + ": " + detail);
    }

private:
    enum class Got { kData, kWait, kEnd };

    // The one read of a connection: n bytes into buffer, or why none.
    Got ReadSome(char* buffer, std::size_t room, std::size_t& n) {
        n = 0;
        if (!tls_) {
            const ssize_t r = ::recv(fd_, buffer, room, MSG_DONTWAIT);
            if (r > 0) {
                n = static_cast<std::size_t>(r);
                return Got::kData;
            }
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return Got::kWait;
            // End of stream, or a reset: what arrived before it still counts.
            return Got::kEnd;
        }
        TlsIo io = TlsIo::kDone;
        if (!handshakeDone_) {
            io = tls_->Handshake();
            if (io == TlsIo::kDone) handshakeDone_ = true;
        }
        if (io == TlsIo::kDone) io = tls_->Read(buffer, room, n);
        WaitFor(io == TlsIo::kWantWrite ? EPOLLOUT : EPOLLIN);
        switch (io) {
            case TlsIo::kDone:
                return Got::kData;
            case TlsIo::kClosed:
                return Got::kEnd;
            case TlsIo::kWantRead:
            case TlsIo::kWantWrite:
                break;
        }
        return Got::kWait;
    }

    // TLS may need the socket writable to go on reading (a handshake
    // message, a key update); plain TCP only ever waits to read.
    void WaitFor(std::uint32_t events) {
        if (events == waitingFor_) return;
        waitingFor_ = events;
        receiver_.Modify(fd_, *this, events);
    }

    void Read() {
        // A TLS session can hold decrypted bytes the socket no longer
        // announces: those are read before the connection yields.
        for (int i = 0; !receiver_.done_ && (i < kReadsPerWake || HasPending()); ++i) {
            const std::size_t largest = tls_ ? kTlsRecordSize : kMaxReadSize;
            const auto space = splitter_.Writable(readSize_);
            const std::size_t room = std::min({space.size(), readSize_, largest});
            std::size_t n = 0;
            const Got got = ReadSome(space.data(), room, n);
            if (got == Got::kWait) return;
            if (got == Got::kEnd) {
                splitter_.Finish(*this);
                End();
                return;
            }
            if (firstRead_) {
                firstRead_ = false;
                if (!tls_ && LooksLikeTlsHandshake(std::string_view(space.data(), n))) {
                    receiver_.Problem("tcp " + peerText_ +
                                      ": a TLS client on the plain TCP port (it opened with a TLS "
                                      "handshake); closed without taking its bytes as messages");
                    End();
                    return;
                }
            }
            splitter_.Commit(n, *this);
            if (splitter_.Failed()) {
                End();
                return;
            }
            // Grows while reads fill it, shrinks when they do not: a busy
            // connection reads in large blocks, a quiet one costs little.
            if (n == room) {
                readSize_ = std::min(readSize_ * 2, largest);
                continue;
            }
            if (n < room / 4) {
                readSize_ = std::max(readSize_ / 2, kMinReadSize);
                splitter_.Trim();
            }
            // A short read emptied the socket; only TLS may still hold bytes.
            if (!HasPending()) return;
        }
    }

    bool HasPending() const { return tls_ && handshakeDone_ && tls_->HasPending(); }

    void End() {
        if (closed_) return;
        closed_ = true;
        receiver_.Close(*this);
    }

    Receiver& receiver_;
    Transport transport_;
    SocketAddress peer_;
    std::string peerText_;
    int fd_;
    UniqueFd socket_;  // plain TCP; a TLS session owns its socket
    std::unique_ptr<TlsServerSession> tls_;
    bool handshakeDone_ = false;
    bool firstRead_ = true;
    bool closed_ = false;
    std::uint32_t waitingFor_ = EPOLLIN;
    FrameSplitter splitter_;
    std::int64_t nowUs_ = 0;
    std::size_t readSize_ = kMinReadSize;
};

// RELP messages arrive on librelp's thread and wait here for the loop,
// which alone touches the ledger and the output; an eventfd wakes it.
class Receiver::RelpSource : public Source {
public:
    RelpSource(Receiver& receiver, Transport transport, const std::string& bind, int port,
               const RelpServerTls* tls)
        : receiver_(receiver),
          transport_(transport),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!wake_) ThrowSystem("eventfd");
        server_ = OpenFor(tls != nullptr ? "--relp-tls" : "--relp", bind, port, [&] {
            return std::make_unique<RelpServer>(
                bind, port, [this](std::string_view text, std::string_view ip) { Queue(text, ip); },
                tls, [this](const std::string& problem) { QueueProblem(problem); });
        });
    }

    int WakeFd() const { return wake_.get(); }
    RelpServer& Server() { return *server_; }

    void OnReady(std::uint32_t, std::int64_t nowUs) override {
        std::uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake_.get(), &ignored, sizeof ignored);
        std::vector<std::pair<std::string, std::string>> taken;
        std::vector<std::string> problems;
        {
            std::lock_guard lock(mutex_);
            taken.swap(messages_);
            problems.swap(problems_);
        }
        const bool tls = transport_ == Transport::kRelpTls;
        for (std::string& problem : problems) {
            if (tls) ++receiver_.stats_.tlsFailures;
            receiver_.Problem(std::string(TransportName(transport_)) + " " + std::move(problem));
        }
        // librelp tells the peer's address as text, without its port; it is
        // shown as it comes, with no lookup per message.
        for (const auto& [text, ip] : taken)
            receiver_.Handle(text, transport_, nullptr, ip, false, nowUs);
        if (!taken.empty()) receiver_.lastTrafficNs_ = MonotonicNs();
    }

private:
    void Queue(std::string_view text, std::string_view ip) {
        {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(text, ip);
        }
        Wake();
    }
    void QueueProblem(const std::string& problem) {
        {
            std::lock_guard lock(mutex_);
            problems_.push_back(problem);
        }
        Wake();
    }
    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wake_.get(), &one, sizeof one);
    }

    Receiver& receiver_;
    Transport transport_;
    UniqueFd wake_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> messages_;  // text, peer address
    std::vector<std::string> problems_;
    std::unique_ptr<RelpServer> server_;  // last: its thread stops before the rest goes
};

Receiver::Receiver(const ReceiverOptions& options, std::FILE* out)
    : options_(options),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      output_(std::make_unique<MessageOutput>(options.show, out, options.jsonlPath)),
      ledger_(options.expect) {
    if (!epoll_) ThrowSystem("epoll_create1");
    ledger_.SelectRuns(options.runs);
    for (const RunExpectation& expectation : options.expectRuns) ledger_.ExpectRun(expectation);
    if (!options.readPaths.empty()) {
        // An input that cannot be read is found before any port is taken.
        lines_ = std::make_unique<LineSources>(options.readPaths, options.follow,
                                               FrameSplitter::kDefaultMaxFrame);
        lineInput_ = std::make_unique<LineInput>(*this);
        lineFds_ = lines_->WaitFds();
        for (const int fd : lineFds_) Watch(fd, *lineInput_, EPOLLIN);
        linesPending_ = true;
    }
    const std::string& bind = options.bind;
    if (options.tlsPort || options.relpTlsPort) {
        // A certificate that does not load is found before any port is taken.
        tlsContext_ =
            std::make_unique<TlsServerContext>(options.certFile, options.keyFile, options.caFile);
    }
    if (options.udpPort) {
        udp_ = std::make_unique<UdpSource>(*this, bind, *options.udpPort);
        Watch(udp_->Listener().Fd(), *udp_, EPOLLIN);
    }
    if (options.tcpPort) {
        tcp_ = std::make_unique<ListenerSource>(*this, Transport::kTcp, bind, *options.tcpPort);
        Watch(tcp_->Listener().Fd(), *tcp_, EPOLLIN);
    }
    if (options.tlsPort) {
        tls_ = std::make_unique<ListenerSource>(*this, Transport::kTls, bind, *options.tlsPort);
        Watch(tls_->Listener().Fd(), *tls_, EPOLLIN);
    }
    if (options.relpPort) {
        relp_ =
            std::make_unique<RelpSource>(*this, Transport::kRelp, bind, *options.relpPort, nullptr);
        Watch(relp_->WakeFd(), *relp_, EPOLLIN);
    }
    if (options.relpTlsPort) {
        const RelpServerTls files{options.certFile, options.keyFile, options.caFile};
        relpTls_ = std::make_unique<RelpSource>(*this, Transport::kRelpTls, bind,
                                                *options.relpTlsPort, &files);
        Watch(relpTls_->WakeFd(), *relpTls_, EPOLLIN);
    }
}

Receiver::~Receiver() = default;

std::optional<SocketAddress> Receiver::UdpAddress() const {
    return udp_ ? std::optional(udp_->Listener().Local()) : std::nullopt;
}

std::optional<SocketAddress> Receiver::TcpAddress() const {
    return tcp_ ? std::optional(tcp_->Listener().Local()) : std::nullopt;
}

std::optional<SocketAddress> Receiver::TlsAddress() const {
    return tls_ ? std::optional(tls_->Listener().Local()) : std::nullopt;
}

std::optional<SocketAddress> Receiver::RelpAddress() const {
    if (!relp_) return std::nullopt;
    return ResolveListenAddress(options_.bind, relp_->Server().Port());
}

std::optional<SocketAddress> Receiver::RelpTlsAddress() const {
    if (!relpTls_) return std::nullopt;
    return ResolveListenAddress(options_.bind, relpTls_->Server().Port());
}

int Receiver::UdpReceiveBuffer() const {
    return udp_ ? udp_->Listener().ReceiveBuffer() : 0;
}

std::vector<std::string> Receiver::Listeners() const {
    std::vector<std::string> listeners;
    const auto add = [&listeners](Transport transport,
                                  const std::optional<SocketAddress>& address) {
        if (address)
            listeners.push_back(std::string(TransportName(transport)) + " " + address->Text());
    };
    add(Transport::kUdp, UdpAddress());
    if (udp_)
        listeners.back() += " (receive buffer " + std::to_string(UdpReceiveBuffer()) + " bytes)";
    add(Transport::kTcp, TcpAddress());
    add(Transport::kTls, TlsAddress());
    add(Transport::kRelp, RelpAddress());
    add(Transport::kRelpTls, RelpTlsAddress());
    return listeners;
}

std::string Receiver::ListeningLine() const {
    std::string line = "listening on";
    for (const std::string& listener : Listeners()) line += " " + listener;
    return line;
}

std::vector<ListenerInfo> Receiver::ListenerEntries() const {
    std::vector<ListenerInfo> listeners;
    const auto add = [&](Transport transport, const std::optional<SocketAddress>& address) {
        if (!address) return;
        std::string host = address->Text();
        host.erase(host.rfind(':'));
        if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
        listeners.push_back({std::string(TransportName(transport)), host, address->Port()});
    };
    add(Transport::kUdp, UdpAddress());
    add(Transport::kTcp, TcpAddress());
    add(Transport::kTls, TlsAddress());
    add(Transport::kRelp, RelpAddress());
    add(Transport::kRelpTls, RelpTlsAddress());
    return listeners;
}

void Receiver::Watch(int fd, Source& source, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &source;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) ThrowSystem("epoll_ctl");
}

void Receiver::Modify(int fd, Source& source, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &source;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
}

void Receiver::Unwatch(int fd) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void Receiver::Problem(std::string text) {
    const auto [at, added] = problemIndex_.try_emplace(text, problems_.size());
    if (added) {
        problems_.emplace_back(std::move(text), 1);
    } else {
        ++problems_[at->second].second;
    }
}

std::vector<std::string> Receiver::Problems() const {
    std::vector<std::string> lines;
    lines.reserve(problems_.size());
    for (const auto& [text, times] : problems_)
        lines.push_back(times == 1 ? text : text + " (x" + std::to_string(times) + ")");
    return lines;
}

void Receiver::FlushOutput() {
    if (!outputError_.empty()) return;
    if (output_->Flush()) return;
    outputError_ = output_->Error();
    // What is received from now on could not be shown or written as asked;
    // the run ends here rather than go on losing it.
    done_ = true;
    reason_ = StopReason::kOutputFailed;
}

StopReason Receiver::Run(int stopFd) {
    StopSource stop(*this, stopFd);
    if (stopFd >= 0) Watch(stopFd, stop, EPOLLIN);
    output_->SetStop(stopFd);
    const std::int64_t startNs = MonotonicNs();
    lastTrafficNs_ = startNs;
    reason_ = StopReason::kStopRequested;
    done_ = options_.count && *options_.count == 0;
    if (done_) reason_ = StopReason::kCount;
    epoll_event events[64];
    const bool listening = udp_ || tcp_ || tls_ || relp_ || relpTls_;
    std::int64_t nextLinePollNs = 0;
    while (!done_) {
        if (lines_ && (linesPending_ || MonotonicNs() >= nextLinePollNs)) {
            linesPending_ = PumpLines(RealtimeUs());
            if (lines_->PollMs() >= 0)
                nextLinePollNs = MonotonicNs() + std::int64_t{lines_->PollMs()} * 1000000;
            FlushOutput();
            if (done_) {
                if (reason_ != StopReason::kOutputFailed) reason_ = StopReason::kCount;
                break;
            }
            // A followed store is complete: nothing more is waited for.
            if (options_.follow && ledger_.ExpectationMet()) {
                reason_ = StopReason::kExpectMet;
                break;
            }
            if (!listening && lines_->Finished()) {
                reason_ = StopReason::kEndOfInput;
                break;
            }
        }
        const std::int64_t nowNs = MonotonicNs();
        std::int64_t waitNs = -1;
        if (options_.idleSeconds) {
            const auto idleNs = static_cast<std::int64_t>(*options_.idleSeconds * 1e9);
            waitNs = lastTrafficNs_ + idleNs - nowNs;
            if (waitNs <= 0) {
                reason_ = StopReason::kIdle;
                break;
            }
        }
        for (ListenerSource* listener : {tcp_.get(), tls_.get()}) {
            if (listener == nullptr) continue;
            const std::int64_t left = listener->Resume(nowNs);
            if (left >= 0) waitNs = waitNs < 0 ? left : std::min(waitNs, left);
        }
        if (linesPending_) {
            waitNs = 0;
        } else if (lines_ && lines_->PollMs() >= 0) {
            const std::int64_t untilPoll = std::max<std::int64_t>(0, nextLinePollNs - nowNs);
            waitNs = waitNs < 0 ? untilPoll : std::min(waitNs, untilPoll);
        }
        const int timeoutMs =
            waitNs < 0
                ? -1
                : static_cast<int>(std::min<std::int64_t>((waitNs + 999999) / 1000000, 1 << 30));
        const int ready = ::epoll_wait(epoll_.get(), events, 64, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ThrowSystem("epoll_wait");
        }
        const std::int64_t nowUs = RealtimeUs();
        for (int i = 0; i < ready && !done_; ++i)
            static_cast<Source*>(events[i].data.ptr)->OnReady(events[i].events, nowUs);
        closed_.clear();
        if (options_.count && stats_.received >= *options_.count) {
            done_ = true;
            reason_ = StopReason::kCount;
        }
        FlushOutput();
    }
    if (reason_ == StopReason::kStopRequested || reason_ == StopReason::kIdle) Drain();
    if (stopFd >= 0) Unwatch(stopFd);
    if (udp_) stats_.kernelDrops = udp_->Listener().KernelDrops();
    stats_.refused = 0;
    for (ListenerSource* listener : {tcp_.get(), tls_.get()})
        if (listener != nullptr) stats_.refused += listener->Listener().Refused();
    for (RelpSource* relp : {relp_.get(), relpTls_.get()}) {
        if (relp == nullptr) continue;
        // librelp acknowledged what is queued: a stop counts it too, so no
        // message a sender holds as delivered goes missing from the report.
        // After --count the count stays exact instead.
        relp->Server().Stop();
        if (reason_ == StopReason::kStopRequested || reason_ == StopReason::kIdle) {
            done_ = false;
            relp->OnReady(EPOLLIN, RealtimeUs());
            done_ = true;
        }
    }
    stats_.seconds = static_cast<double>(MonotonicNs() - startNs) / 1e9;
    FlushOutput();
    output_->SetStop(-1);
    // Lines lost to a failed last flush make it an output failure, whatever
    // ended the run.
    return outputError_.empty() ? reason_ : StopReason::kOutputFailed;
}

bool Receiver::PumpLines(std::int64_t nowUs) {
    lineInput_->nowUs = nowUs;
    const std::uint64_t before = stats_.read;
    const bool more = lines_->Pump(*lineInput_);
    for (std::string& problem : lines_->TakeProblems()) Problem(std::move(problem));
    if (stats_.read != before) lastTrafficNs_ = MonotonicNs();
    // A pipe at its end leaves the set: epoll would report it ready for ever.
    const std::vector<int> fds = lines_->WaitFds();
    for (const int fd : lineFds_)
        if (std::find(fds.begin(), fds.end(), fd) == fds.end()) Unwatch(fd);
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
    // Likewise what a followed file already holds, and its last line even
    // without its LF.
    if (lines_) {
        while (MonotonicNs() < until && PumpLines(nowUs)) {
        }
        lines_->Finish(*lineInput_);
    }
    if (udp_) udp_->DrainUntil(until, nowUs);
    for (ListenerSource* listener : {tcp_.get(), tls_.get()}) {
        if (listener == nullptr) continue;
        for (std::size_t before = ~std::size_t{0};
             before != connections_.size() && MonotonicNs() < until;) {
            before = connections_.size();
            Accept(*listener);
        }
    }
    std::vector<Connection*> open;
    for (const auto& [connection, owned] : connections_) open.push_back(connection);
    for (Connection* connection : open) {
        while (MonotonicNs() < until && connection->DrainOnce(nowUs)) {
        }
    }
    closed_.clear();
    done_ = true;
}

void Receiver::Accept(ListenerSource& source) {
    TcpListener& listener = source.Listener();
    const TlsServerContext* tls = source.Kind() == Transport::kTls ? tlsContext_.get() : nullptr;
    for (int i = 0; i < 64; ++i) {
        auto accepted = listener.Accept();
        if (!accepted) {
            if (listener.Starved()) source.Pause();
            break;
        }
        auto connection =
            std::make_unique<Connection>(*this, source.Kind(), std::move(*accepted), tls);
        Watch(connection->Fd(), *connection, EPOLLIN);
        Connection* key = connection.get();
        connections_.emplace(key, std::move(connection));
        ++stats_.connections;
    }
    lastTrafficNs_ = MonotonicNs();
}

void Receiver::Close(Connection& connection) {
    Unwatch(connection.Fd());
    const auto found = connections_.find(&connection);
    if (found == connections_.end()) return;
    closed_.push_back(std::move(found->second));
    connections_.erase(found);
}

void Receiver::Handle(std::string_view message, std::optional<Transport> transport,
                      const SocketAddress* peer, std::string_view peerText, bool truncated,
                      std::int64_t nowUs, bool timed) {
    // --count is exact: what arrives in the same read after the last one is not taken.
    if (done_) return;
    ++stats_.received;
    if (!transport) ++stats_.read;
    if (transport) switch (*transport) {
            case Transport::kUdp:
                ++stats_.udp;
                break;
            case Transport::kTcp:
                ++stats_.tcp;
                break;
            case Transport::kTls:
                ++stats_.tls;
                break;
            case Transport::kRelp:
                ++stats_.relp;
                break;
            case Transport::kRelpTls:
                ++stats_.relpTls;
                break;
        }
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
        ReceivedMessage shown{message,
                              &parsed,
                              &scan,
                              transport.value_or(Transport::kTcp),
                              peer,
                              peerText,
                              truncated,
                              nowUs,
                              !transport.has_value()};
        if (!output_->Write(shown)) FlushOutput();
    }
    if (options_.count && stats_.received >= *options_.count) done_ = true;
}

}  // namespace lumbrelle
