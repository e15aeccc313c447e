#pragma once

// The receiving program's engine: listens on UDP and/or TCP, splits and
// parses what arrives, accounts every marked message and shows or writes
// each one as asked.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/receiver/line_source.h"
#include "cli/receiver/ready_file.h"
#include "common/unique_fd.h"
#include "delivery/ledger.h"
#include "net/tcp_listener.h"
#include "net/tls/tls_server.h"
#include "net/udp_listener.h"

namespace lumbrelle {

class MessageOutput;
struct RelpServerTls;

/// What the command line asked for.
struct ReceiverOptions {
    std::optional<int> udpPort;
    std::optional<int> tcpPort;
    std::optional<int> tlsPort;      ///< TCP with TLS (RFC 5425)
    std::optional<int> relpPort;     ///< RELP; acknowledged once queued here
    std::optional<int> relpTlsPort;  ///< RELP over TLS
    std::string certFile;            ///< the TLS ports' certificate and key
    std::string keyFile;
    std::string caFile;  ///< when set, TLS clients must show a certificate from it
    std::string bind = "127.0.0.1";
    bool show = false;      ///< one line per message on the output
    std::string jsonlPath;  ///< one JSON object per message, when set
    std::optional<std::uint64_t> expect;
    std::optional<std::uint64_t> count;      ///< stop after this many messages
    std::optional<double> idleSeconds;       ///< stop after this long without traffic
    std::vector<std::string> readPaths;      ///< files whose lines are messages ("-": stdin)
    bool follow = false;                     ///< keep reading what is appended, as tail -F
    std::vector<std::uint32_t> runs;         ///< only these runs count (empty: all)
    std::vector<RunExpectation> expectRuns;  ///< per run, what its sender sent
};

/// Why Run returned.
enum class StopReason { kStopRequested, kCount, kIdle, kEndOfInput, kExpectMet };

/// Counts beyond the ledger's.
struct ReceiverStats {
    std::uint64_t received = 0;  ///< every message, marked or not
    std::uint64_t udp = 0;
    std::uint64_t tcp = 0;
    std::uint64_t tls = 0;
    std::uint64_t relp = 0;
    std::uint64_t relpTls = 0;
    std::uint64_t read = 0;  ///< lines of --read inputs
    std::uint64_t rfc5424 = 0;
    std::uint64_t rfc3164 = 0;
    std::uint64_t unparsed = 0;
    std::uint64_t truncated = 0;      ///< datagrams or lines cut at a limit
    std::uint64_t connections = 0;    ///< TCP connections accepted
    std::uint64_t framingErrors = 0;  ///< connections whose stream could not be split
    std::uint64_t tlsFailures = 0;    ///< TLS sessions refused or broken (see Problems)
    std::uint64_t refused = 0;        ///< connections closed for want of descriptors
    std::uint64_t kernelDrops = 0;    ///< datagrams the kernel dropped (buffer full)
    double seconds = 0;               ///< from Run's start to its end
    std::int64_t firstUs = 0;         ///< receive time of the first message (0: none)
    std::int64_t lastUs = 0;          ///< receive time of the last message
};

/// Listens, receives and accounts until told to stop. Single-threaded: one
/// epoll loop serves the UDP socket, the TCP listener and every connection.
class Receiver {
public:
    /// Opens the listeners (throws EIdException subclasses: port in use,
    /// unknown address) and the --jsonl file (throws std::runtime_error).
    /// Per-message lines go to `out`.
    explicit Receiver(const ReceiverOptions& options, std::FILE* out = stdout);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    /// The bound addresses (the real port when 0 was asked for).
    std::optional<SocketAddress> UdpAddress() const;
    std::optional<SocketAddress> TcpAddress() const;
    std::optional<SocketAddress> TlsAddress() const;
    /// Every listening port, in the order of the options.
    std::vector<ListenerInfo> Listeners() const;
    /// The UDP receive buffer the kernel granted, 0 without UDP.
    int UdpReceiveBuffer() const { return udp_ ? udp_->ReceiveBuffer() : 0; }

    /// Runs until stopFd (when >= 0) becomes readable, --count messages
    /// arrived, or --idle seconds passed without any. On a stop or idle end,
    /// what the sockets already hold is read and counted first (for at most
    /// a second).
    StopReason Run(int stopFd = -1);

    const DeliveryLedger& Ledger() const { return ledger_; }
    const ReceiverStats& Stats() const { return stats_; }
    /// Open TCP connections right now.
    std::size_t OpenConnections() const { return connections_.size(); }
    /// Framing problems and write failures met on the way, one line each.
    const std::vector<std::string>& Problems() const { return problems_; }

    /// How a message came in.
    enum class Via { kUdp, kTcp, kTls, kRelp, kRelpTls, kRead };

private:
    struct Connection;
    class UdpSink;
    struct RelpInbox;
    class LineFeed;

    void Watch(int fd);
    void Drain();
    void ReadUdp(std::int64_t nowUs);
    void AcceptTcp(TcpListener& listener, bool tls);
    void ReadTls(Connection& connection, int fd, std::int64_t nowUs);
    std::unique_ptr<RelpInbox> OpenRelp(int port, const RelpServerTls* tls);
    void TakeRelp(RelpInbox& inbox, std::int64_t nowUs);
    void ReadConnection(int fd, std::int64_t nowUs);
    void CloseConnection(int fd);
    void Problem(std::string text);
    bool PumpLines(std::int64_t nowUs);
    bool IsLineFd(int fd) const;
    void Handle(std::string_view message, Via via, const SocketAddress& peer, bool truncated,
                std::int64_t nowUs, bool timed = true);

    ReceiverOptions options_;
    std::unique_ptr<UdpListener> udp_;
    std::unique_ptr<TcpListener> tcp_;
    std::unique_ptr<TcpListener> tls_;
    std::unique_ptr<TlsServerContext> tlsContext_;
    std::unique_ptr<RelpInbox> relp_;
    std::unique_ptr<RelpInbox> relpTls_;
    std::unique_ptr<LineSources> lines_;
    std::vector<int> lineFds_;
    UniqueFd epoll_;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    std::unique_ptr<MessageOutput> output_;
    DeliveryLedger ledger_;
    ReceiverStats stats_;
    std::vector<std::string> problems_;
    bool done_ = false;
    std::int64_t lastTrafficNs_ = 0;
};

}  // namespace lumbrelle
